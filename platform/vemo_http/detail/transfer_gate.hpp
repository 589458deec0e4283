// A bound on the awaited transfers that run at once, and the queue of those that wait for one of them to end.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace vemo_http::detail {

// First come first served. A Session's gate is entered from every loop that sends through it: the gate takes its own
// lock, and a waiter's `wake`, which runs under it on whichever thread gave the place up, must only post.
class TransferGate {
 public:
  struct Waiter {
    std::function<void()> wake;
    std::list<Waiter*>::iterator place{};  // in the queue, while `queued`
    bool queued = false;
  };

  explicit TransferGate(std::size_t limit) : limit_(limit) {}
  TransferGate(const TransferGate&) = delete;
  TransferGate& operator=(const TransferGate&) = delete;

  // A place now (true), or a place in the queue (false): `waiter.wake` runs once a place is its.
  bool enter(Waiter& waiter);

  // Gives up what `waiter`, which entered, holds: its place in the queue, or its place among the running, which
  // goes to the first in the queue. Called once per entry, before the waiter goes.
  void leave(Waiter& waiter) noexcept;

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::list<Waiter*> queue_;
};

// A transfer's entry at one gate: whatever it holds there is given up when it goes.
class Turn {
 public:
  Turn() = default;
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  void set_wake(std::function<void()> wake) { waiter_.wake = std::move(wake); }

  // Enters `gate`: true when the transfer may go on now, false when it waits to be woken.
  bool enter(TransferGate& gate);
  bool entered() const noexcept { return gate_ != nullptr; }
  bool waiting() const noexcept { return waiting_; }
  void woken() noexcept { waiting_ = false; }

 private:
  TransferGate* gate_ = nullptr;
  TransferGate::Waiter waiter_{};
  bool waiting_ = false;
};

}  // namespace vemo_http::detail
