// Builds against the installed headers and libraries and checks one answer of each layer.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "vemo_core/async.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_datastore/hybrid_cache.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_ruva/cache_manager.hpp"
#include "vemo_ruva/chat_history_manager.hpp"
#include "vemo_ruva/chat_history_manager/schema.hpp"
#include "vemo_ruva/context_manipulator.hpp"
#include "vemo_ruva/router.hpp"
#include "vemo_ruva/utils.hpp"

// The checks are chained with &&, so after a failure the later conditions are skipped, and the
// exit code reports the result.
int main() {
  using vemo_core::Value;
  // A one-item tuple keeps its trailing comma in the text form.
  bool ok = vemo_ruva::utils::is_valid_language_code("en") && vemo_core::repr(Value(vemo_core::Tuple{"a"})) == "('a',)";

  vemo_ruva::cache_manager::CacheManager cache(std::make_shared<vemo_datastore::InMemoryHybridCache>());
  vemo_core::EventLoop::run_fresh(cache.store(vemo_core::Dict{{"k", 1}}, "v"));
  // Looks up an equal key built anew, so the hit must come from the key's content; second has to
  // be true.
  ok = ok && vemo_core::EventLoop::run_fresh(cache.retrieve(vemo_core::Dict{{"k", 1}})).second;

  const vemo_inference::PromptBuilder prompt("", "Route: {text}");
  ok = ok && prompt.prompt_key_set().count("text") == 1;

  // SQLite's :memory: name keeps the database in the process, so no file is left behind.
  auto store = std::make_shared<vemo_datastore::SQLiteDataStore>(
      ":memory:", vemo_ruva::chat_history_manager::schema::Base::tables());
  vemo_ruva::chat_history_manager::ChatHistoryManager history(store);
  // An id that was never stored must give an empty history rather than an error.
  ok = ok && vemo_core::EventLoop::run_fresh(history.retrieve("none")).empty();

  std::cout << (ok ? "consumer: ok" : "consumer: FAILED") << "\n";
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
