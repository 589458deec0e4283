// Owning handles over libcurl's C objects, and the checks that turn its failures into our errors.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace vemo_http::detail {

// libcurl's global set-up, once per process, on first use (never during static initialisation).
void initialise_curl();

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct MimeFree {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
using MimeBody = std::unique_ptr<curl_mime, MimeFree>;

struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

EasyHandle new_easy_handle();

// An OSError "The HTTP request could not be set up (...)" for a failed option.
void check(CURLcode code);

}  // namespace vemo_http::detail
