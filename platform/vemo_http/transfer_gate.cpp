#include "vemo_http/detail/transfer_gate.hpp"

namespace vemo_http::detail {

bool TransferGate::take_or_watch(Watch& watch) {
  const std::lock_guard lock(mutex_);
  if (taken_ < limit_) {
    ++taken_;
    return true;
  }
  if (!watch.watching) {
    watch.place = watching_.insert(watching_.end(), &watch);
    watch.watching = true;
    watch.told = false;
  }
  return false;
}

void TransferGate::give_back() noexcept {
  const std::lock_guard lock(mutex_);
  --taken_;
  for (Watch* watch : watching_) {
    if (!watch->told) {
      watch->told = true;
      watch->notify();
    }
  }
}

void TransferGate::noticed(Watch& watch) noexcept {
  const std::lock_guard lock(mutex_);
  watch.told = false;
}

void TransferGate::unwatch(Watch& watch) noexcept {
  const std::lock_guard lock(mutex_);
  if (watch.watching) {
    watching_.erase(watch.place);
    watch.watching = false;
  }
}

}  // namespace vemo_http::detail
