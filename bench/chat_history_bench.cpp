// Chat history retrieval: `retrieve` (pair limit 5, no processor) of a 10,000-pair conversation in a SQLite file that
// holds five such conversations, against the bare sqlite3 statement with the same columns, filter and order stepped
// to its end, in the same run on the same file. The page cache is warm: both read the file many times over.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/peer.hpp"
#include "vemo_core/async.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_core/warnings.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_ruva/chat_history_manager.hpp"
#include "vemo_ruva/chat_history_manager/schema.hpp"

namespace {

using vemo_core::Dict;
using vemo_core::Value;
using vemo_ruva::chat_history_manager::ChatHistoryManager;
using vemo_ruva::chat_history_manager::schema::Base;
using vemo_ruva::chat_history_manager::schema::MessageModel;

constexpr int CONVERSATIONS = 5;
constexpr int PAIRS = 10'000;
const char* const CONVERSATION = "conversation-2";  // one in the middle of the file's insertion order

// The statement a retrieval runs, as the store words it.
constexpr const char* PEER_SQL =
    "SELECT \"id\", \"role\", \"content\", \"parent_id\", \"metadata_\" FROM \"messages\" WHERE \"conversation_id\" = "
    "? "
    "AND \"is_active\" = ? ORDER BY \"created_time\" DESC, rowid DESC";

struct Fixture {
  std::filesystem::path folder;
  std::shared_ptr<vemo_datastore::SQLiteDataStore> store;
  std::unique_ptr<ChatHistoryManager> manager;
  sqlite3* peer = nullptr;
  sqlite3_stmt* statement = nullptr;

  Fixture() {
    folder = std::filesystem::temp_directory_path() / ("vemo_chat_bench_" + vemo_core::uuid4());
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "chat.db").string();
    store = std::make_shared<vemo_datastore::SQLiteDataStore>(path, Base::tables());
    fill();
    manager = std::make_unique<ChatHistoryManager>(store);
    if (sqlite3_open_v2(path.c_str(), &peer, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(peer, PEER_SQL, -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "peer: %s\n", sqlite3_errmsg(peer));
      std::abort();
    }
    sqlite3_bind_text(statement, 1, CONVERSATION, -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, 1);
  }
  ~Fixture() {
    sqlite3_finalize(statement);
    sqlite3_close_v2(peer);
    manager.reset();
    store.reset();
    std::filesystem::remove_all(folder);
  }

  // The conversations as `store` writes them, interleaved as concurrent conversations are: each exchange's user row
  // hangs from the previous assistant row, times one microsecond apart, UUID ids, JSON metadata.
  void fill() {
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24);
    std::vector<std::string> last(CONVERSATIONS);
    std::vector<Dict> rows;
    std::int64_t tick = 0;
    auto time = [&] { return Value(vemo_datastore::utc_time_text(start + std::chrono::microseconds(tick++))); };
    for (int pair = 0; pair < PAIRS; ++pair) {
      for (int c = 0; c < CONVERSATIONS; ++c) {
        const std::string conversation = "conversation-" + std::to_string(c);
        const std::string user_id = vemo_core::uuid4();
        const std::string assistant_id = vemo_core::uuid4();
        rows.push_back(MessageModel{.id = Value(user_id),
                                    .conversation_id = Value(conversation),
                                    .role = Value("user"),
                                    .content = Value("Question " + std::to_string(pair) + " of the user?"),
                                    .parent_id = Value(pair == 0 ? conversation : last[c]),
                                    .created_time = time(),
                                    .is_active = Value(true),
                                    .feedback = Value(),
                                    .source = Value("user"),
                                    .metadata_ = Value(R"({"turn": )" + std::to_string(pair) + "}")}
                           .to_row());
        rows.push_back(MessageModel{.id = Value(assistant_id),
                                    .conversation_id = Value(conversation),
                                    .role = Value("assistant"),
                                    .content = Value("Answer " + std::to_string(pair) + " of the assistant."),
                                    .parent_id = Value(user_id),
                                    .created_time = time(),
                                    .is_active = Value(true),
                                    .feedback = Value(),
                                    .source = Value("app"),
                                    .metadata_ = Value("{}")}
                           .to_row());
        last[c] = assistant_id;
      }
      if (rows.size() >= 10'000) {
        store->create(MessageModel::table(), rows);
        rows.clear();
      }
    }
    if (!rows.empty()) store->create(MessageModel::table(), rows);
  }
};

// Built by the first benchmark that runs, removed by `main` once the runs are over.
Fixture*& fixture_slot() {
  static Fixture* instance = nullptr;
  return instance;
}
Fixture& fixture() {
  Fixture*& slot = fixture_slot();
  if (slot == nullptr) slot = new Fixture();
  return *slot;
}

void BM_Retrieve(benchmark::State& state) {
  Fixture& f = fixture();
  vemo_core::EventLoop loop;
  std::int64_t selects = 0;
  for (auto _ : state) {
    const std::int64_t before = f.store->statements_executed();
    auto history = loop.run_until_complete(f.manager->retrieve(CONVERSATION));
    selects += f.store->statements_executed() - before;
    if (history.size() != 10) state.SkipWithError("a retrieval did not give five pairs");
    benchmark::DoNotOptimize(history);
  }
  if (selects != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("not one SELECT per retrieval");
  state.counters["selects_per_retrieval"] = static_cast<double>(selects) / static_cast<double>(state.iterations());
}

void BM_PeerSelect(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::int64_t rows = 0;
    while (sqlite3_step(f.statement) == SQLITE_ROW) ++rows;
    sqlite3_reset(f.statement);
    if (rows != 2 * PAIRS) state.SkipWithError("the peer read another number of rows");
    benchmark::DoNotOptimize(rows);
  }
}

// Five runs of each, taken in turn so that a change in the machine's load meets both alike; the best run counts.
void register_runs() {
  for (int run = 0; run < 5; ++run) {
    benchmark::RegisterBenchmark("BM_Retrieve", BM_Retrieve)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PeerSelect", BM_PeerSelect)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_runs();
  vemo_core::set_warning_handler([](const vemo_core::Warning&) {});  // the manager's deprecation notice
  const int status = vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    if (!best.count("BM_Retrieve") || !best.count("BM_PeerSelect")) return;
    const double ours = best.at("BM_Retrieve");
    const double peer = best.at("BM_PeerSelect");
    std::printf(
        "\nretrieve of a %d-pair conversation among %d (best of 5 runs taken in turn; ratio = ours / bare sqlite3 "
        "statement)\n",
        PAIRS, CONVERSATIONS);
    std::printf("retrieve: ours %.2f ms, peer %.2f ms, ratio %.2fx (target at most 1.3x)\n", ours * 1e3, peer * 1e3,
                ours / peer);
  });
  delete fixture_slot();
  return status;
}
