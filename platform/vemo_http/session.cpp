#include <atomic>
#include <memory>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_http/detail/curl_handles.hpp"
#include "vemo_http/detail/exchange.hpp"
#include "vemo_http/detail/multi_service.hpp"
#include "vemo_http/http.hpp"

namespace vemo_http {

struct Session::Impl {
  Impl() = default;
  // The loops' caches of the Session go once its requests there have ended.
  ~Impl() { state->end(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::shared_ptr<detail::SessionState> state = std::make_shared<detail::SessionState>();
  // The blocking form's, one request at a time, with its own connections.
  detail::EasyHandle curl = detail::new_easy_handle();
  Headers default_headers;
  std::atomic<bool> busy{false};
};

namespace {
// Claims a Session's blocking handle for one request: a second request at the same time is a caller's bug, made
// loud.
class Claim {
 public:
  explicit Claim(std::atomic<bool>& busy) : busy_(busy) {
    if (busy_.exchange(true)) throw vemo_core::RuntimeError("Session is already sending a request");
  }
  ~Claim() { busy_.store(false); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::atomic<bool>& busy_;
};
}  // namespace

Session::Session(Headers default_headers) : impl_(std::make_unique<Impl>()) {
  impl_->default_headers = std::move(default_headers);
}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Response Session::send(const Request& request) {
  const Claim claim(impl_->busy);
  return detail::perform(impl_->curl.get(), request, impl_->default_headers);
}

vemo_core::Task<Response> Session::send_async(Request request) {
  return detail::send_on_loop(std::move(request), impl_->default_headers, impl_->state);
}

const Headers& Session::default_headers() const noexcept { return impl_->default_headers; }
void Session::set_default_headers(Headers headers) { impl_->default_headers = std::move(headers); }

}  // namespace vemo_http
