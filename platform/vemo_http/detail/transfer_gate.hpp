// A bound on the awaited transfers of a Session that run at once on all its loops together.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace vemo_http::detail {

// A place given back is handed to no waiter: it is free again, and each loop with waiters here is told, so that
// the first of them to run takes it on its own strand. A loop that does not run therefore holds nothing and keeps
// no other loop waiting. The gate takes its own lock: its loops run on any thread.
class TransferGate {
 public:
  // One loop's interest in the gate while requests of it wait there.
  struct Watch {
    // Runs under the gate's lock, on whichever thread gave a place back: it must only post.
    std::function<void()> notify;
    std::list<Watch*>::iterator place{};  // among the watching, while `watching`
    bool watching = false;
    bool told = false;  // a notice is on its way: the loop is not told twice for one look
  };

  explicit TransferGate(std::size_t limit) : limit_(limit) {}
  TransferGate(const TransferGate&) = delete;
  TransferGate& operator=(const TransferGate&) = delete;

  // Takes a place (true); otherwise (false) `watch` is told once a place is given back. Both under one lock, so
  // that no place given back between a failed try and the watch goes unnoticed.
  bool take_or_watch(Watch& watch);

  // Frees a place taken, and tells each watching loop that is not told already.
  void give_back() noexcept;

  // The loop takes up its notice: a place given back from now on tells it again.
  void noticed(Watch& watch) noexcept;

  // The loop has no waiter left here, or goes.
  void unwatch(Watch& watch) noexcept;

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::list<Watch*> watching_;
};

// A place taken at a gate, given back when it goes.
class Place {
 public:
  Place() = default;
  explicit Place(TransferGate& gate) noexcept : gate_(&gate) {}
  ~Place() {
    if (gate_ != nullptr) gate_->give_back();
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  Place& operator=(Place&& other) noexcept {
    std::swap(gate_, other.gate_);
    return *this;
  }

 private:
  TransferGate* gate_ = nullptr;
};

}  // namespace vemo_http::detail
