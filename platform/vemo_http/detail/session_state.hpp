// What a Session's awaited requests hold in common on all the loops they run on.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "vemo_http/detail/transfer_gate.hpp"
#include "vemo_http/http.hpp"

namespace vemo_http::detail {

// Its transfers and the loops that keep a connection cache for it hold it, possibly past the Session itself; its
// lock is taken from any thread.
class SessionState {
 public:
  // A loop's connection cache of the Session, told once when the Session goes.
  struct Holder {
    // Runs under the state's lock, on the thread that lets the Session go: it must only post.
    std::function<void()> notify;
    std::list<Holder*>::iterator place{};
    bool holding = false;
  };

  SessionState();
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // Unique for the process's lifetime: a loop keys its caches by it, never by an address a new Session may reuse.
  const std::uint64_t id;
  TransferGate gate{MAX_TRANSFERS_AT_ONCE};

  // Registers `holder` to be told when the Session goes; false when it has gone already.
  bool hold(Holder& holder);
  void let_go(Holder& holder) noexcept;
  // The Session goes: every holder is told, and let go.
  void end() noexcept;

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::list<Holder*> holders_;
};

}  // namespace vemo_http::detail
