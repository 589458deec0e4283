/*
 * Keeps a process-wide table from model names to factories and builds scorers from it. One mutex
 * guards each access to the table, but not the building itself. Each load runs the factory anew,
 * and the caller owns the result.
 */
#include "vemo_prompt_compression/token_scorer.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_prompt_compression {

namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparison lets `find` take a string view without building a string.
  std::map<std::string, ScorerFactory, std::less<>> factories;
};

Registry& registry() {
  static Registry* const instance = new Registry();  // never destroyed: compressors may be built from any static
  return *instance;
}

}  // namespace

void register_scorer(std::string model_name, ScorerFactory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Replaces a factory already registered under the name.
  r.factories.insert_or_assign(std::move(model_name), std::move(factory));
}

bool unregister_scorer(std::string_view model_name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.factories.find(model_name);
  if (it == r.factories.end()) return false;
  r.factories.erase(it);
  return true;
}

std::unique_ptr<TokenScorer> load_scorer(const std::string& model_name, const std::string& device_map) {
  // A copy, so that it can still be called after the lock is released, even if another thread
  // removes the entry meanwhile.
  ScorerFactory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (const auto it = r.factories.find(model_name); it != r.factories.end()) factory = it->second;
  }
  const std::string failure = "Could not load the model " + vemo_core::quote_text(model_name);
  // Also reached when the registered factory is itself empty.
  if (!factory) throw vemo_core::ValueError(failure + ": no token scorer is registered under this name.");
  // Called outside the lock: loading a model takes long, and a factory may register others.
  std::unique_ptr<TokenScorer> scorer = factory(model_name, device_map);
  if (!scorer) throw vemo_core::ValueError(failure + ": its factory made no token scorer.");
  return scorer;
}

}  // namespace vemo_prompt_compression
