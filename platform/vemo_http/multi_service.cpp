#include "vemo_http/detail/multi_service.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemo_core/durations.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_http/detail/curl_handles.hpp"
#include "vemo_http/detail/exchange.hpp"
#include "vemo_http/detail/request_checks.hpp"
#include "vemo_http/detail/session_caches.hpp"
#include "vemo_http/detail/transfer_gate.hpp"

namespace vemo_http::detail {

namespace {

using vemo_core::OSError;

// How an awaited transfer hands its outcome to the coroutine that awaits it.
class Completion {
 public:
  virtual ~Completion() = default;
  // Resumes the coroutine on its own executor (never inside the caller's frame).
  virtual void complete(std::exception_ptr error, Response response) = 0;
};

template <class Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void complete(std::exception_ptr error, Response response) override {
    auto resume = [handler = std::move(handler_), error, response = std::move(response)]() mutable {
      std::move(handler)(error, std::move(response));
    };
    auto executor = std::move(work_);
    asio::post(executor, std::move(resume));
  }

 private:
  Handler handler_;
  // Keeps the loop from running out of work while the transfer is under way.
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

// One awaited request. Members go in reverse order: the Session's place is given back, the exchange resets the
// handle, the handle goes (and lets go of the Session's connection cache on the loop), and last the awaiting
// coroutine (when it was never resumed).
struct Transfer {
  Transfer(Request given, const Headers& defaults, std::shared_ptr<SessionState> of_session)
      : request(std::move(given)),
        session(std::move(of_session)),
        easy(new_easy_handle()),
        exchange(easy.get(), request, defaults) {
    check(curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, this));
    // Requests started together to one https server wait for the first connection's handshake, which tells
    // whether HTTP/2 lets them share it, instead of opening one each. (Over plain http that would only be known
    // from the first response, and a slow first response would hold up all the others.)
    if (scheme_of(request.url) == "https") check(curl_easy_setopt(easy.get(), CURLOPT_PIPEWAIT, 1L));
  }

  std::unique_ptr<Completion> completion;
  std::uint64_t id = 0;
  Request request;
  std::shared_ptr<SessionState> session;
  EasyHandle easy;
  Exchange exchange;
  // When it was sent (its time-out counts from then), and the timer that ends its wait for places.
  std::chrono::steady_clock::time_point sent{};
  std::optional<asio::steady_timer> waiting_time_out{};
  // It runs holding a place among the loop's and one at its Session's gate, taken together, and its Session's
  // connection cache on the loop.
  bool holds_loop_place = false;
  bool holds_cache = false;
  Place session_place;
};

using Strand = asio::strand<asio::io_context::executor_type>;
using TrackedExecutor = std::decay_t<decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                                            asio::execution::outstanding_work.tracked))>;

// The io_context behind `executor` when it is an `Executor` of one or a strand of such an executor.
template <class Executor>
asio::io_context* context_of(const asio::any_io_executor& executor) {
  if (const auto* plain = executor.target<Executor>()) return &plain->context();
  if (const auto* stranded = executor.target<asio::strand<Executor>>())
    return &stranded->get_inner_executor().context();
  return nullptr;
}

// One of libcurl's sockets as the loop watches it: through a duplicate descriptor of the loop's own, made when
// libcurl asks for the socket to be watched and closed when it lets go. libcurl closes a socket that is still
// connecting (its transfer timed out or was cancelled) before it says so, and by then a thread of another loop may
// have opened a socket of that number: the loop only ever waits on, and lets go of, a descriptor of its own.
struct SocketWatch {
  SocketWatch(const Strand& strand, curl_socket_t socket) : descriptor(strand), fd(socket) {
    const int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      throw OSError("The HTTP client could not watch a socket (" + std::generic_category().message(errno) + ")");
    }
    asio::error_code error;
    descriptor.assign(own, error);
    if (error) {
      ::close(own);
      throw OSError("The HTTP client could not watch a socket (" + error.message() + ")");
    }
  }
  ~SocketWatch() { forget(); }
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  void forget() noexcept {
    open = false;
    asio::error_code ignored;
    descriptor.close(ignored);  // cancels the waits in flight
  }

  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;  // libcurl's
  int wanted = CURL_POLL_NONE;
  bool reading = false;  // a wait for readability in flight
  bool writing = false;
  bool open = true;
};

// The multi handle of one event loop, kept as a service of its io_context: libcurl asks for sockets to be watched
// and for a timer, the loop tells libcurl when a socket is ready or the timer has expired, and transfers that have
// ended resume their coroutines. Everything but `submit` runs on one strand, so that a loop that several threads
// run (a host's own io_context) serialises its transfers.
class MultiService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;  // an empty key, nothing to initialise

  // Creates the strand's timer before this service registers, so that the timer and reactor services are shut
  // down after this one, which still uses them while it removes its transfers.
  explicit MultiService(asio::io_context& io)
      : service(io), strand_(asio::make_strand(io.get_executor())), timer_(strand_) {
    initialise_curl();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw OSError("The HTTP client could not create a transfer handle");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Connections in use count too: after a burst the loop keeps at most this many open in its own cache, and as
    // many in each Session's cache here, since libcurl holds the cache a transfer gives its connection back to
    // (the share's too) to the limit of the transfer's multi handle.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(MAX_TRANSFERS_AT_ONCE));
  }
  ~MultiService() override { close(); }

  // The service of the loop that `executor` belongs to: an io_context's own executor or a strand of it.
  // RuntimeError for any other executor.
  static MultiService& of(const asio::any_io_executor& executor) {
    asio::io_context* io = context_of<asio::io_context::executor_type>(executor);
    if (io == nullptr) io = context_of<TrackedExecutor>(executor);
    if (io == nullptr) throw vemo_core::RuntimeError("Awaited HTTP requests need an event loop (an io_context)");
    return asio::use_service<MultiService>(*io);
  }

  // From the awaiting coroutine's thread: the transfer joins the multi handle on the strand, or waits there for
  // its turn. A cancellation signalled on `slot` removes it there and resumes its coroutine with
  // operation_aborted.
  void submit(std::unique_ptr<Transfer> transfer, asio::cancellation_slot slot) {
    const std::uint64_t transfer_id = next_id_.fetch_add(1) + 1;
    transfer->id = transfer_id;
    transfer->sent = std::chrono::steady_clock::now();
    if (slot.is_connected()) {
      slot.assign([this, transfer_id](asio::cancellation_type) {
        asio::dispatch(strand_, [this, transfer_id] { cancel(transfer_id); });
      });
    }
    asio::dispatch(strand_, [this, transfer = std::move(transfer)]() mutable { admit(std::move(transfer)); });
  }

 private:
  void shutdown() override { close(); }

  // The loop stops watching its Sessions' gates first, so that no notice is posted to it once it goes. Every
  // handle leaves the multi handle before anything of its transfer goes; then the transfers go, and with them the
  // coroutines that await them.
  void close() noexcept {
    if (multi_ == nullptr) return;
    for (auto& [gate, watched] : watches_) gate->unwatch(watched.watch);
    watches_.clear();
    {
      auto waiting = std::move(waiting_);
      waiting_.clear();
    }
    for (auto& entry : transfers_) curl_multi_remove_handle(multi_, entry.second->easy.get());
    {
      auto transfers = std::move(transfers_);
      transfers_.clear();
    }
    caches_.clear();
    for (auto& entry : sockets_) entry.second->forget();
    sockets_.clear();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(multi_);  // closes the kept connections
    multi_ = nullptr;
    ++timer_generation_;
    timer_.cancel();
  }

  // A transfer starts once it holds a place among the loop's running transfers and one at its Session's gate (if
  // any). Until then it waits behind the loop's older waiters, as long as its time-out lets it.
  void admit(std::unique_ptr<Transfer> transfer) {
    if (multi_ == nullptr) return;  // the loop is going away, and the awaiting coroutine with it
    const std::uint64_t transfer_id = transfer->id;
    if (transfer->session) {
      TransferGate* gate = &transfer->session->gate;
      auto& watched = watches_[gate];
      if (watched.waiters++ == 0) {
        watched.watch.notify = [this, gate] { asio::post(strand_, [this, gate] { noticed(gate); }); };
      }
    }
    waiting_.emplace(transfer_id, std::move(transfer));
    start_waiters();
    const auto entry = waiting_.find(transfer_id);
    if (entry == waiting_.end() || entry->second->request.timeout.count() <= 0) return;
    Transfer& waiter = *entry->second;
    auto& timer =
        waiter.waiting_time_out.emplace(strand_, waiter.sent + vemo_core::held_duration(waiter.request.timeout));
    timer.async_wait([this, transfer_id](const asio::error_code& error) {
      if (!error) time_out_waiting(transfer_id);
    });
  }

  // Starts the waiters, oldest first, that find a place among the loop's and at their Session's gate. One that
  // finds its Session's gate full keeps that Session's younger waiters behind it, not the others: a loop's
  // requests without a Session never wait for a Session's place.
  void start_waiters() {
    std::vector<const TransferGate*> full;
    for (auto entry = waiting_.begin(); entry != waiting_.end() && running_ < MAX_TRANSFERS_AT_ONCE;) {
      Transfer& transfer = *entry->second;
      if (transfer.session) {
        TransferGate& gate = transfer.session->gate;
        if (std::find(full.begin(), full.end(), &gate) != full.end()) {
          ++entry;
          continue;
        }
        if (!gate.take_or_watch(watches_.at(&gate).watch)) {
          full.push_back(&gate);
          ++entry;
          continue;
        }
        transfer.session_place = Place(gate);
      }
      auto ready = std::move(entry->second);
      entry = waiting_.erase(entry);
      stop_waiting(*ready);
      start(std::move(ready));
    }
  }

  // A transfer leaves the loop's waiters: once a Session has none left here, the loop stops watching its gate.
  void stop_waiting(Transfer& transfer) noexcept {
    transfer.waiting_time_out.reset();
    if (!transfer.session) return;
    TransferGate* gate = &transfer.session->gate;
    const auto watched = watches_.find(gate);
    if (watched == watches_.end() || --watched->second.waiters > 0) return;
    gate->unwatch(watched->second.watch);
    watches_.erase(watched);
  }

  // A place was given back at `gate`: the loop looks again, unless it has stopped waiting there meanwhile.
  void noticed(TransferGate* gate) {
    if (multi_ == nullptr) return;
    if (const auto watched = watches_.find(gate); watched != watches_.end()) gate->noticed(watched->second.watch);
    start_waiters();
  }

  // A place among the loop's was given back: the loop looks again once the frame that gave it back has ended.
  void look_again() {
    if (look_posted_ || waiting_.empty()) return;
    look_posted_ = true;
    asio::post(strand_, [this] {
      look_posted_ = false;
      if (multi_ != nullptr) start_waiters();
    });
  }

  // The time spent waiting counts against the time-out: the transfer gets what is left of it.
  void start(std::unique_ptr<Transfer> ready) {
    ++running_;
    ready->holds_loop_place = true;
    if (ready->session) {
      try {
        CURLSH* cache = caches_.take(ready->session);
        ready->holds_cache = true;
        check(curl_easy_setopt(ready->easy.get(), CURLOPT_SHARE, cache));
      } catch (...) {
        deliver(std::move(ready), std::current_exception(), {});
        return;
      }
    }
    if (ready->request.timeout.count() > 0) {
      const auto left =
          ready->sent + vemo_core::held_duration(ready->request.timeout) - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        time_out(std::move(ready));
        return;
      }
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      curl_easy_setopt(ready->easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms));
    }
    add(std::move(ready));
  }

  void time_out_waiting(std::uint64_t transfer_id) {
    const auto entry = waiting_.find(transfer_id);
    if (entry == waiting_.end()) return;
    auto expired = std::move(entry->second);
    waiting_.erase(entry);
    stop_waiting(*expired);
    time_out(std::move(expired));
  }

  // Ends a transfer whose time ran out before it started with the error of one that ran out of time.
  void time_out(std::unique_ptr<Transfer> transfer) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer->sent);
    std::exception_ptr error;
    try {
      transfer->exchange.time_out("Operation timed out after " + std::to_string(waited.count()) +
                                  " milliseconds waiting for other transfers to end");
    } catch (...) {
      error = std::current_exception();
    }
    deliver(std::move(transfer), std::move(error), {});
  }

  void add(std::unique_ptr<Transfer> transfer) {
    CURL* easy = transfer->easy.get();
    const auto [entry, inserted] = transfers_.emplace(transfer->id, std::move(transfer));
    if (const CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
      auto failed = std::move(entry->second);
      transfers_.erase(entry);
      deliver(std::move(failed),
              std::make_exception_ptr(
                  OSError(std::string("The HTTP request could not be started (") + curl_multi_strerror(code) + ")")),
              {});
    }
  }

  void cancel(std::uint64_t transfer_id) {
    std::unique_ptr<Transfer> cancelled;
    if (const auto entry = transfers_.find(transfer_id); entry != transfers_.end()) {
      cancelled = std::move(entry->second);
      transfers_.erase(entry);
      curl_multi_remove_handle(multi_, cancelled->easy.get());
    } else if (const auto waiting = waiting_.find(transfer_id); waiting != waiting_.end()) {
      cancelled = std::move(waiting->second);
      waiting_.erase(waiting);
      stop_waiting(*cancelled);
    } else {
      return;  // it has ended already
    }
    deliver(std::move(cancelled), std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), {});
  }

  // The transfer's handle is out of the multi handle: it goes before its coroutine resumes.
  void deliver(std::unique_ptr<Transfer> transfer, std::exception_ptr error, Response response) {
    if (transfer->holds_loop_place) {
      --running_;
      look_again();
    }
    if (transfers_.empty()) {
      ++timer_generation_;
      timer_.cancel();
    }
    auto completion = std::move(transfer->completion);
    const std::uint64_t cache_of = transfer->holds_cache ? transfer->session->id : 0;
    transfer.reset();
    if (cache_of != 0) caches_.give_back(cache_of);
    completion->complete(std::move(error), std::move(response));
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) noexcept {
    try {
      static_cast<MultiService*>(user)->watch(socket, what);
      return 0;
    } catch (...) {
      return -1;  // libcurl fails the transfers on that socket
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
    auto& self = *static_cast<MultiService*>(user);
    const std::uint64_t generation = ++self.timer_generation_;
    self.timer_.cancel();
    // With no transfer left the timer serves nothing, and a pending wait would keep the loop from running out of
    // work. Adding a transfer sets it again.
    if (timeout_ms < 0 || self.transfers_.empty()) return 0;
    try {
      self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
      // Never run libcurl from inside its own callback: the action waits for the timer's completion.
      self.timer_.async_wait([&self, generation](const asio::error_code& error) {
        if (error || generation != self.timer_generation_ || self.multi_ == nullptr) return;
        self.act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    } catch (...) {
      return -1;
    }
  }

  void watch(curl_socket_t socket, int what) {
    auto found = sockets_.find(socket);
    if (what == CURL_POLL_REMOVE) {
      if (found != sockets_.end()) {
        found->second->forget();
        sockets_.erase(found);
      }
      return;
    }
    if (found == sockets_.end()) {
      auto created = std::make_shared<SocketWatch>(strand_, socket);
      found = sockets_.emplace(socket, std::move(created)).first;
    }
    found->second->wanted = what;
    arm(found->second);
  }

  // Waits for what libcurl wants of the socket. Asio's reactor reports readiness by edge, and libcurl need not
  // read a socket dry: a direction that is ready already is acted on at once instead of waiting for an edge that
  // may never come.
  void arm(const std::shared_ptr<SocketWatch>& watch) {
    short events = 0;
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) events |= POLLIN;
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) events |= POLLOUT;
    if (events == 0) return;
    pollfd probe{watch->descriptor.native_handle(), events, 0};
    short ready = ::poll(&probe, 1, 0) > 0 ? probe.revents : short{0};
    if ((ready & (POLLERR | POLLHUP | POLLNVAL)) != 0) ready |= events;  // libcurl finds out what it is
    if ((events & POLLIN) != 0) wait(watch, CURL_CSELECT_IN, (ready & POLLIN) != 0);
    if ((events & POLLOUT) != 0) wait(watch, CURL_CSELECT_OUT, (ready & POLLOUT) != 0);
  }

  void wait(const std::shared_ptr<SocketWatch>& watch, int direction, bool ready_now) {
    const bool in = direction == CURL_CSELECT_IN;
    (in ? watch->reading : watch->writing) = true;
    auto on_ready = [this, watch, direction, in](const asio::error_code& error) {
      (in ? watch->reading : watch->writing) = false;
      if (!watch->open || multi_ == nullptr) return;
      act(watch->fd, error ? CURL_CSELECT_ERR : direction);
      if (watch->open) arm(watch);
    };
    if (ready_now) {
      asio::post(strand_, [on_ready = std::move(on_ready)]() mutable { on_ready(asio::error_code()); });
    } else {
      watch->descriptor.async_wait(
          in ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write, std::move(on_ready));
    }
  }

  void act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    finish_ended();
  }

  void finish_ended() {
    // Read every message first: removing a handle invalidates its message.
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [easy, code] : ended) {
      char* owner = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
      const auto entry = transfers_.find(reinterpret_cast<Transfer*>(owner)->id);
      if (entry == transfers_.end()) continue;
      auto transfer = std::move(entry->second);
      transfers_.erase(entry);
      curl_multi_remove_handle(multi_, easy);
      std::exception_ptr error;
      Response response;
      try {
        response = transfer->exchange.finish(code);
      } catch (...) {
        error = std::current_exception();
      }
      deliver(std::move(transfer), std::move(error), std::move(response));
    }
  }

  Strand strand_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  CURLM* multi_ = nullptr;
  std::atomic<std::uint64_t> next_id_{0};
  SessionCaches caches_{[this](std::function<void()> action) { asio::post(strand_, std::move(action)); }};
  std::size_t running_ = 0;  // transfers that hold a place among the loop's
  bool look_posted_ = false;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // in the multi handle
  std::map<std::uint64_t, std::unique_ptr<Transfer>> waiting_;              // for places, oldest first
  // The Sessions' gates where waiters of this loop wait, and how many of them.
  struct Watched {
    TransferGate::Watch watch;
    std::size_t waiters = 0;
  };
  std::unordered_map<TransferGate*, Watched> watches_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
};

asio::execution_context::id MultiService::id;

struct InitiateTransfer {
  template <class Handler>
  void operator()(Handler handler, MultiService* multi, std::unique_ptr<Transfer>* transfer) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    (*transfer)->completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    multi->submit(std::move(*transfer), slot);
  }
};

vemo_core::Task<Response> await_transfer(std::unique_ptr<Transfer> transfer) {
  MultiService& multi = MultiService::of(co_await asio::this_coro::executor);
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Response)>(
      InitiateTransfer{}, asio::use_awaitable, &multi, &transfer);
}

}  // namespace

vemo_core::Task<Response> send_on_loop(Request request, Headers defaults, std::shared_ptr<SessionState> session) {
  // Set up here, so that a request that cannot be sent fails before anything is under way.
  auto transfer = std::make_unique<Transfer>(std::move(request), defaults, std::move(session));
  co_return co_await await_transfer(std::move(transfer));
}

}  // namespace vemo_http::detail

namespace vemo_http {

vemo_core::Task<Response> send_async(Request request) { return detail::send_on_loop(std::move(request), {}, nullptr); }

}  // namespace vemo_http
