// The connection caches one loop keeps for the Sessions that send on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "vemo_http/detail/connection_share.hpp"
#include "vemo_http/detail/session_state.hpp"

namespace vemo_http::detail {

// One cache per Session, made for its first transfer on the loop; it goes once the Session and its last transfer
// on the loop have gone, or with the loop. Used on the loop's strand only.
class SessionCaches {
 public:
  // `post` runs a function on the loop's strand; it is called from any thread, and must only post.
  explicit SessionCaches(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  // Every transfer that took a cache has gone by now.
  ~SessionCaches() { clear(); }
  SessionCaches(const SessionCaches&) = delete;
  SessionCaches& operator=(const SessionCaches&) = delete;

  // The cache of `session` on this loop, for one more transfer.
  CURLSH* take(const std::shared_ptr<SessionState>& session);
  // A transfer that took the cache of the Session `id` has gone, its handle cleaned up.
  void give_back(std::uint64_t id) noexcept;
  // The loop goes; every transfer that took a cache has gone.
  void clear() noexcept;

 private:
  struct Cache {
    std::shared_ptr<SessionState> session;  // kept, so that letting it go is safe on any thread
    ConnectionShare share;
    SessionState::Holder holder;
    std::size_t transfers = 0;
    bool session_gone = false;
  };

  void session_gone(std::uint64_t id) noexcept;

  std::function<void(std::function<void()>)> post_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Cache>> caches_;
};

}  // namespace vemo_http::detail
