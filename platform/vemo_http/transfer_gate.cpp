#include "vemo_http/detail/transfer_gate.hpp"

namespace vemo_http::detail {

bool TransferGate::enter(Waiter& waiter) {
  const std::lock_guard lock(mutex_);
  if (running_ < limit_) {
    ++running_;
    return true;
  }
  waiter.place = queue_.insert(queue_.end(), &waiter);
  waiter.queued = true;
  return false;
}

void TransferGate::leave(Waiter& waiter) noexcept {
  const std::lock_guard lock(mutex_);
  if (waiter.queued) {
    queue_.erase(waiter.place);
    waiter.queued = false;
  } else if (queue_.empty()) {
    --running_;
  } else {
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->queued = false;
    next->wake();
  }
}

Turn::~Turn() {
  if (gate_ != nullptr) gate_->leave(waiter_);
}

bool Turn::enter(TransferGate& gate) {
  waiting_ = !gate.enter(waiter_);
  gate_ = &gate;
  return !waiting_;
}

}  // namespace vemo_http::detail
