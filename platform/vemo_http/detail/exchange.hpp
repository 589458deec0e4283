// One request on one easy handle, from the checks made before anything goes on the wire to the response or the
// error it ends with: the same for the blocking and the awaited form, so that checks, limits, options and error texts
// cannot drift apart.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "vemo_http/detail/curl_handles.hpp"
#include "vemo_http/http.hpp"

namespace vemo_http::detail {

// What the header and body callbacks have gathered of one transfer's response.
struct Collector {
  Response& response;
  std::size_t limit;  // of the body
  std::size_t header_bytes = 0;
  bool in_headers = false;  // between a status line and the empty line that ends its headers
  bool headers_too_large = false;
  bool body_too_large = false;
  std::exception_ptr failure{};  // thrown inside a callback; must not cross libcurl's C frames
};

// The request and the handle must outlive it, and it must not move (libcurl holds pointers into it). Destroying it
// resets the handle, which keeps its connections.
class Exchange {
 public:
  // Checks `request` (a ValueError when it cannot be sent) and sets `curl` up for it, with `defaults` added where
  // the request has no header of their name. A share the handle has is kept.
  Exchange(CURL* curl, const Request& request, const Headers& defaults);
  ~Exchange();  // before the header list and the body it points to go
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The response of a transfer that ended with `code`, or the error it ended with.
  Response finish(CURLcode code);

  // Ends a transfer that never started as one whose time ran out, `detail` saying how.
  [[noreturn]] void time_out(std::string_view detail);

 private:
  void set_options();

  CURL* curl_;
  const Request& request_;
  Response response_{};
  Collector collector_{response_, request_.max_response_bytes};
  char detail_[CURL_ERROR_SIZE] = {};
  HeaderList headers_{};
  MimeBody mime_{};
  std::string method_{};
};

// The blocking form: `request` on `curl`, to its end.
Response perform(CURL* curl, const Request& request, const Headers& defaults);

}  // namespace vemo_http::detail
