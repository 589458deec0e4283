/*
 * Names methods for the wire and sends one blocking request on a curl handle made for that call
 * alone.
 */
#include "vemo_http/http.hpp"

#include "vemo_http/detail/curl_handles.hpp"
#include "vemo_http/detail/exchange.hpp"

namespace vemo_http {

std::string_view method_name(Method method) noexcept {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
    case Method::Patch:
      return "PATCH";
    case Method::Head:
      return "HEAD";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "GET";
}

Response send(const Request& request) {
  // Must outlive perform, whose Exchange resets the handle in its destructor.
  const detail::EasyHandle curl = detail::new_easy_handle();
  return detail::perform(curl.get(), request, {});
}

}  // namespace vemo_http
