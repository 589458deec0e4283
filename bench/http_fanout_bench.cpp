// Fan-outs of awaited HTTP requests against a loopback server that answers every request after 100 ms, as a
// remote model does: 1, 16 and 100 Gemini calls gathered on one loop, the graph transformer over 100 chunks (one
// call per chunk), and, timed in the same run, the same 100 calls as blocking sends on 100 threads and node's
// fetch under Promise.all (when node is installed). The server counts the requests it holds at once.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/peer.hpp"
#include "vemo_core/async.hpp"
#include "vemo_core/chunk_message.hpp"
#include "vemo_http/http.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_ruva/graph_transformer/lm_based_graph_transformer.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A generateContent reply whose text is a small graph, for the transformer as much as for plain calls.
const std::string REPLY =
    R"({"candidates": [{"content": {"parts": [{"text": "{\"nodes\": [{\"id\": \"alice\", \"type\": \"Person\"}], )"
    R"(\"relationships\": []}"}], "role": "model"}, "finishReason": "STOP"}]})";

// HTTP/1.1 with keep-alive on one Asio thread: reads a request (headers and Content-Length body), waits 100 ms
// without holding anything, answers. No thread per request, so the server is never what limits a fan-out.
class SlowServer {
 public:
  // Port 0 lets the system pick a free port, so the number has to be read back from the bound
  // acceptor, as url() does.
  SlowServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    // The long backlog leaves room for a burst of 100 connects that arrive before the accept loop
    // has taken them; the system may cap the value.
    acceptor_.listen(4096);
    // Spawned before the thread starts, so io_.run() finds work waiting; with nothing queued it
    // would return at once and the server would answer nobody.
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlowServer() {
    // accept() loops without end, so run() does not return by itself: without stop() first, the
    // join would block forever.
    io_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int peak() const { return peak_.load(); }
  void reset_peak() { peak_ = 0; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      // Turns off Nagle's algorithm, so that small writes are not held back and do not add their
      // own delay to the 100 ms being measured.
      socket.set_option(tcp::no_delay(true));
      // The socket moves into the coroutine's own frame, since the local one dies when the loop
      // goes round. Each connection then runs on its own while this loop returns to accepting.
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::streambuf buffer;
    try {
      for (;;) {
        // The returned count includes the blank line, but the read may have taken more than that:
        // whatever follows stays in the buffer as the start of the body.
        const std::size_t header_end = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::use_awaitable);
        std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + header_end);
        buffer.consume(header_end);
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
          // The offset 16 is the length of either spelling with its colon and space. For
          // "Content-Length: 57\r\n" the substring starts at 57 and stoul stops at the carriage
          // return. With neither spelling present, length stays 0 and no body is awaited.
          if (const auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + 16));
        }
        // Asks just for what is still missing. With a length of 50 and 20 body bytes already read
        // along with the headers, it waits for at least 30 more.
        while (buffer.size() < length) {
          co_await asio::async_read(socket, buffer, asio::transfer_at_least(length - buffer.size()),
                                    asio::use_awaitable);
        }
        // Removes exactly this request's body, so any bytes of a following request on the same
        // connection stay for the next round's header read.
        buffer.consume(length);
        const int now = ++in_flight_;
        int seen = peak_.load();
        // Raises the peak to now unless it is already as high. A failed exchange reloads seen with
        // the current value, so the loop either tries again or stops because another value has
        // overtaken it.
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        // The wait suspends this coroutine alone; the single thread goes on reading other
        // requests, which is how 100 of them can be pending together.
        asio::steady_timer delay(io_, 100ms);
        co_await delay.async_wait(asio::use_awaitable);
        // Counted down before the reply is written, so a client that sends its next request as
        // soon as it has the answer is not counted twice.
        --in_flight_;
        // A named local, because asio::buffer does not own the bytes: the string must live in the
        // coroutine frame until the write has finished.
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(REPLY.size()) + "\r\n\r\n" + REPLY;
        co_await asio::async_write(socket, asio::buffer(response), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      // The client closed the connection.
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

// Built on first use and shared by all cases and by the node run in main, so they meet the same
// server on the same port. It is destroyed at program exit, which stops and joins its thread.
SlowServer& server() {
  static SlowServer instance;
  return instance;
}

// Highest number of requests held at once, by benchmark name. The keys must match the names that
// main passes to peak_of, including the "/16" style suffix for an argument.
std::map<std::string, int> peaks;

vemo_inference::EndpointSettings endpoint() {
  vemo_inference::EndpointSettings settings;
  settings.base_url = server().url();
  return settings;
}

// The invoker is taken by reference and must outlive the task; the caller ensures this by running
// the loop to completion within its own scope.
vemo_core::Task<std::size_t> gathered_calls(vemo_inference::GoogleLMInvoker& invoker, int calls) {
  std::vector<vemo_core::Task<vemo_core::Value>> tasks;
  for (int i = 0; i < calls; ++i) tasks.push_back(invoker.invoke("Who works where?"));
  co_return (co_await vemo_core::gather(std::move(tasks))).size();
}

// Every case: five timed calls (real time, in milliseconds), repeated three times, the best repetition kept.
void five_calls_three_times(benchmark::internal::Benchmark* b) {
  // Wall time is what counts here, since the calling thread spends most of a round waiting and CPU
  // time would leave that wait out.
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5)
      ->Repetitions(3)
      ->ComputeStatistics("min", vemo_bench::min_of)
      ->DisplayAggregatesOnly(true);
}

void BM_GatheredGeminiCalls(benchmark::State& state) {
  vemo_inference::GoogleLMInvoker invoker("bench-key", "gemini-2.5-flash", nullptr, vemo_core::RetryConfig(),
                                          endpoint());
  const int calls = static_cast<int>(state.range(0));
  vemo_core::EventLoop loop;
  // The function runs again for each repetition, so the peak covers one repetition's five rounds,
  // and the entry in peaks is that of the last repetition.
  server().reset_peak();
  for (auto _ : state) benchmark::DoNotOptimize(loop.run_until_complete(gathered_calls(invoker, calls)));
  peaks["BM_GatheredGeminiCalls/" + std::to_string(calls)] = server().peak();
  state.counters["peak_in_flight"] = server().peak();
}
BENCHMARK(BM_GatheredGeminiCalls)
    ->Arg(1)
    ->Arg(16)
    ->Arg(100)
    ->Apply(five_calls_three_times);

void BM_GraphTransformer100Chunks(benchmark::State& state) {
  auto invoker = std::make_shared<vemo_inference::GoogleLMInvoker>(
      "bench-key", "gemini-2.5-flash", nullptr, vemo_core::RetryConfig(), endpoint());
  vemo_ruva::graph_transformer::LMBasedGraphTransformer transformer({.lm_invoker = invoker});
  std::vector<vemo_core::ChunkPtr> chunks;
  // The chunks are built outside the timed loop and differ in their number, so each one carries
  // its own text.
  for (int i = 0; i < 100; ++i) {
    chunks.push_back(std::make_shared<vemo_core::Chunk>("Alice works at Acme, chunk " + std::to_string(i) + "."));
  }
  vemo_core::EventLoop loop;
  server().reset_peak();
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop.run_until_complete(transformer.convert_to_graph_documents(chunks)));
  }
  peaks["BM_GraphTransformer100Chunks"] = server().peak();
  state.counters["peak_in_flight"] = server().peak();
}
BENCHMARK(BM_GraphTransformer100Chunks)
    ->Apply(five_calls_three_times);

// The peer in C++: the same request body and URL as the invoker's, one blocking send per thread.
void BM_BlockingSendsOn100Threads(benchmark::State& state) {
  const std::string url = server().url() + "/v1beta/models/gemini-2.5-flash:generateContent";
  const std::string body = R"({"contents": [{"role": "user", "parts": [{"text": "Who works where?"}]}]})";
  server().reset_peak();
  for (auto _ : state) {
    // Threads are created and joined inside the timed loop, so their start-up cost is part of the
    // blocking figure.
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 100; ++i) {
      threads.emplace_back([&] {
        const vemo_http::Request request{.method = vemo_http::Method::Post,
                                         .url = url,
                                         .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", "k"}},
                                         .body = body};
        if (vemo_http::send(request).status == 200) ++answered;
      });
    }
    // The threads hold references to answered, url and body, so they must all have finished before
    // this round's locals go away and before the count is read.
    for (auto& thread : threads) thread.join();
    benchmark::DoNotOptimize(answered.load());
  }
  peaks["BM_BlockingSendsOn100Threads"] = server().peak();
  state.counters["peak_in_flight"] = server().peak();
}
BENCHMARK(BM_BlockingSendsOn100Threads)
    ->Apply(five_calls_three_times);

// node's fetch under Promise.all, best of 5 rounds, seconds per round of 100.
constexpr const char* NODE_PEER = R"JS(
const url = process.argv[2] + "/v1beta/models/gemini-2.5-flash:generateContent";
const body = JSON.stringify({contents: [{role: "user", parts: [{text: "Who works where?"}]}]});
const once = () => fetch(url, {method: "POST", headers: {"Content-Type": "application/json", "x-goog-api-key": "k"}, body})
  .then(r => r.json());
(async () => {
  await Promise.all(Array.from({length: 100}, once));  // warm-up
  let best = Infinity;
  for (let round = 0; round < 5; ++round) {
    const start = performance.now();
    await Promise.all(Array.from({length: 100}, once));
    best = Math.min(best, (performance.now() - start) / 1000);
  }
  console.log(best);
})();
)JS";

// Gives 0 for a benchmark that did not run, for instance when a filter left it out; main tests for
// values above 0 before dividing.
double best_of(const std::map<std::string, double>& best, const std::string& name) {
  const auto found = best.find(name);
  return found != best.end() ? found->second : 0.0;
}

int peak_of(const std::string& name) {
  const auto found = peaks.find(name);
  return found != peaks.end() ? found->second : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    // Times are in seconds, hence the factor 1e3 when printing. If one call takes 0.100 s and 16
    // take 0.110 s, the second line shows 110.0 ms and 1.10x, where calls made one after another
    // would come near 16x.
    const double one = best_of(best, "BM_GatheredGeminiCalls/1");
    const double sixteen = best_of(best, "BM_GatheredGeminiCalls/16");
    const double hundred = best_of(best, "BM_GatheredGeminiCalls/100");
    const double graph = best_of(best, "BM_GraphTransformer100Chunks");
    const double threads = best_of(best, "BM_BlockingSendsOn100Threads");
    std::printf("\nloopback server answering after 100 ms (best of 3 runs of 5 rounds):\n");
    std::printf("  1 gathered Gemini call:         %7.1f ms\n", one * 1e3);
    std::printf("  16 gathered Gemini calls:       %7.1f ms  (%.2fx one call, peak %d in flight)\n", sixteen * 1e3,
                one > 0 ? sixteen / one : 0.0, peak_of("BM_GatheredGeminiCalls/16"));
    std::printf("  100 gathered Gemini calls:      %7.1f ms  (%.2fx one call, peak %d in flight)\n", hundred * 1e3,
                one > 0 ? hundred / one : 0.0, peak_of("BM_GatheredGeminiCalls/100"));
    std::printf("  graph transformer, 100 chunks: %7.1f ms  (%.2fx one call, peak %d in flight)\n", graph * 1e3,
                one > 0 ? graph / one : 0.0, peak_of("BM_GraphTransformer100Chunks"));
    std::printf("  100 blocking sends, 100 threads:%7.1f ms  (100 gathered take %.2fx of it, peak %d in flight)\n",
                threads * 1e3, threads > 0 ? hundred / threads : 0.0, peak_of("BM_BlockingSendsOn100Threads"));
    // run_python runs any interpreter that takes a script file and arguments: here node.
    if (std::system("node --version > /dev/null 2>&1") == 0) {
      // The script gets the server's address as its first argument, and the server is still
      // running at this point. If the run yields no output, the line is left out.
      if (const auto output = vemo_bench::run_python("node", NODE_PEER, {server().url()})) {
        // The script prints a single number, its best round in seconds; stod ignores the newline
        // after it.
        const double node = std::stod(*output);
        std::printf("  node fetch, Promise.all of 100: %7.1f ms  (100 gathered take %.2fx of it)\n", node * 1e3,
                    node > 0 ? hundred / node : 0.0);
      }
    } else {
      std::printf("  node fetch: node is not installed\n");
    }
  });
}
