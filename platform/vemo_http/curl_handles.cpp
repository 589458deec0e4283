/*
 * Makes libcurl ready and turns its null handles and error codes into OSError.
 */
#include "vemo_http/detail/curl_handles.hpp"

#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_http::detail {

using vemo_core::OSError;

void initialise_curl() {
  // The static runs once even when threads race; a failure is kept, so later calls throw again
  // without a retry.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw OSError(std::string("The HTTP client could not be initialised (") + curl_easy_strerror(result) + ")");
  }
}

EasyHandle new_easy_handle() {
  // Must precede curl_easy_init, which would otherwise do the global set-up itself.
  initialise_curl();
  EasyHandle curl(curl_easy_init());
  if (!curl) throw OSError("The HTTP client could not create a connection handle");
  return curl;
}

void check(CURLcode code) {
  if (code != CURLE_OK) {
    throw OSError(std::string("The HTTP request could not be set up (") + curl_easy_strerror(code) + ")");
  }
}

}  // namespace vemo_http::detail
