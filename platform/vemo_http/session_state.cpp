#include "vemo_http/detail/session_state.hpp"

#include <atomic>

namespace vemo_http::detail {

namespace {
std::atomic<std::uint64_t> last_session_id{0};
}  // namespace

SessionState::SessionState() : id(last_session_id.fetch_add(1) + 1) {}

bool SessionState::hold(Holder& holder) {
  const std::lock_guard lock(mutex_);
  if (ended_) return false;
  holder.place = holders_.insert(holders_.end(), &holder);
  holder.holding = true;
  return true;
}

void SessionState::let_go(Holder& holder) noexcept {
  const std::lock_guard lock(mutex_);
  if (holder.holding) {
    holders_.erase(holder.place);
    holder.holding = false;
  }
}

void SessionState::end() noexcept {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  for (Holder* holder : holders_) {
    holder->holding = false;
    holder->notify();
  }
  holders_.clear();
}

}  // namespace vemo_http::detail
