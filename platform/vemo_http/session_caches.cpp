#include "vemo_http/detail/session_caches.hpp"

#include <utility>

namespace vemo_http::detail {

CURLSH* SessionCaches::take(const std::shared_ptr<SessionState>& session) {
  auto found = caches_.find(session->id);
  if (found == caches_.end()) {
    auto made = std::make_unique<Cache>();
    made->session = session;
    made->holder.notify = [this, id = session->id] { post_([this, id] { session_gone(id); }); };
    found = caches_.emplace(session->id, std::move(made)).first;
    found->second->session_gone = !session->hold(found->second->holder);
  }
  ++found->second->transfers;
  return found->second->share.get();
}

void SessionCaches::give_back(std::uint64_t id) noexcept {
  const auto found = caches_.find(id);
  if (found == caches_.end()) return;
  if (--found->second->transfers == 0 && found->second->session_gone) caches_.erase(found);
}

void SessionCaches::session_gone(std::uint64_t id) noexcept {
  const auto found = caches_.find(id);
  if (found == caches_.end()) return;
  found->second->session_gone = true;
  if (found->second->transfers == 0) caches_.erase(found);
}

void SessionCaches::clear() noexcept {
  for (auto& [id, cache] : caches_) cache->session->let_go(cache->holder);
  caches_.clear();
}

}  // namespace vemo_http::detail
