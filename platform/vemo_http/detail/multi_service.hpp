// Awaited transfers: libcurl's multi interface on the awaiting coroutine's own event loop.
#pragma once

#include <memory>

#include "vemo_core/async.hpp"
#include "vemo_http/detail/session_state.hpp"
#include "vemo_http/http.hpp"

namespace vemo_http::detail {

// `request` on the awaiting coroutine's loop, with `defaults` added where it has no header of their name, as one of
// `session`'s requests when it is not null.
vemo_core::Task<Response> send_on_loop(Request request, Headers defaults, std::shared_ptr<SessionState> session);

}  // namespace vemo_http::detail
