// Quickstart: the library's main jobs on its embedded defaults, one short section per component family.
#include <iostream>

#include "vemo_core/async.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_datastore/hybrid_cache.hpp"
#include "vemo_ruva/cache_manager.hpp"
#include "vemo_ruva/utils.hpp"
#include "vemo_ruva/utils/data_utils.hpp"
#include "vemo_ruva/utils/language.hpp"

int main() {
  using vemo_core::Bytes;
  using vemo_core::List;
  using vemo_core::Value;

  // Shared helpers: bytes made JSON-friendly, and ISO 639-1 codes checked and named.
  Value utterances = List{"a text utterance", Bytes("\x89PNG")};
  std::cout << "encode_bytes: " << vemo_core::repr(vemo_ruva::utils::encode_bytes(utterances, true)) << "\n";
  for (const char* code : {"en", "fr", "xx"}) {
    std::cout << "language " << code << ": ";
    if (vemo_ruva::utils::is_valid_language_code(code)) {
      std::cout << vemo_ruva::utils::get_language_name(code) << "\n";
    } else {
      std::cout << "not an ISO 639-1 code\n";
    }
  }

  // Cache manager: a value stored under a structured key is found again under an equal key built in another order.
  {
    using vemo_ruva::cache_manager::CacheManager;
    using vemo_ruva::cache_manager::CacheOperationType;
    CacheManager cache(std::make_shared<vemo_datastore::InMemoryHybridCache>());
    vemo_core::Dict key{{"user", "ann"}, {"query", "weather in Oslo"}};
    vemo_core::Kwargs store{{"key", key}, {"operation", CacheOperationType::STORE}, {"value", "sunny"}, {"ttl", "1h"}};
    vemo_core::EventLoop::run_fresh(cache.run(store));
    vemo_core::Kwargs retrieve{{"key", vemo_core::Dict{{"query", "weather in Oslo"}, {"user", "ann"}}},
                               {"operation", CacheOperationType::RETRIEVE}};
    std::cout << "cache: " << vemo_core::repr(vemo_core::EventLoop::run_fresh(cache.run(retrieve))) << "\n";
  }
  return 0;
}
