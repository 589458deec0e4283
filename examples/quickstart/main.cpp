// Quickstart: the library's main jobs on its embedded defaults, one short section per component family.
#include <filesystem>
#include <iostream>

#include "vemo_core/async.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_datastore/hybrid_cache.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_ruva/cache_manager.hpp"
#include "vemo_ruva/context_manipulator.hpp"
#include "vemo_ruva/router/rule_based_router.hpp"
#include "vemo_ruva/chat_history_manager.hpp"
#include "vemo_ruva/chat_history_manager/schema.hpp"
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

  // Rule-based router: keyword rules per route, tried in their order; the first match that the route filter allows
  // wins, and a text that matches nothing goes to the default route.
  {
    using namespace vemo_ruva::router;
    const auto any_of = [](std::vector<std::string> keywords) {
      auto rule = std::make_shared<RouterRule>(RouterRule{.keywords = std::move(keywords), .case_sensitive = false});
      return std::make_shared<RouterRuleset>(RouterRuleset{.rules = {rule}});
    };
    RulesetMap rules{{"billing", any_of({"invoice", "refund", "charged"})},
                     {"shipping", any_of({"parcel", "tracking", "delivery"})}};
    RuleBasedRouter router(rules, "general", {"general", "billing", "shipping"});
    for (const char* text : {"Where is my PARCEL?", "I was charged twice for one order", "Hello there!"}) {
      const Value route = vemo_core::EventLoop::run_fresh(router.run({{"source", text}}));
      std::cout << "route " << vemo_core::quote_text(text) << ": " << vemo_core::str(route) << "\n";
    }
    vemo_core::Kwargs filtered{{"source", "A refund for the delivery, please"},
                               {"route_filter", vemo_core::Set{"general", "shipping"}}};
    std::cout << "route with filter {'general', 'shipping'}: "
              << vemo_core::str(vemo_core::EventLoop::run_fresh(router.run(filtered))) << "\n";
  }

  // Context manipulation: each retrieved chunk gets its source written into it, then the chunks (most relevant first)
  // are joined into one context with the two most relevant at its ends, where a model attends best.
  {
    using vemo_ruva::context_manipulator::MetadataContextEnricher;
    using vemo_ruva::context_manipulator::Repacker;
    vemo_core::List chunks;
    for (auto [text, source] : {std::pair{"Oslo lies at the head of the Oslofjord.", "atlas"},
                                std::pair{"Oslo has a humid continental climate.", "climate guide"},
                                std::pair{"Bergen is the rainiest city in Norway.", "travel notes"}}) {
      chunks.append(std::make_shared<vemo_core::Chunk>(text, vemo_core::Dict{{"source", source}}));
    }
    MetadataContextEnricher enricher({"source"});
    vemo_core::EventLoop::run_fresh(enricher.run({{"chunks", chunks}}));
    Repacker repacker("sides", "context");
    const Value context = vemo_core::EventLoop::run_fresh(repacker.run({{"chunks", chunks}}));
    std::cout << "repacked context:\n" << context.as_str() << "\n";
  }

  // Chat history: two exchanges stored in a SQLite file, the second answering on from the first, read back as one
  // conversation, oldest first.
  {
    namespace chat = vemo_ruva::chat_history_manager;
    const auto folder = std::filesystem::temp_directory_path() / ("vemo_quickstart_" + vemo_core::uuid4());
    std::filesystem::create_directories(folder);
    {
      auto store = std::make_shared<vemo_datastore::SQLiteDataStore>((folder / "chat.db").string(),
                                                                     chat::schema::Base::tables());
      chat::ChatHistoryManager history(store);
      const Value store_op = chat::schema::OperationType::STORE;
      vemo_core::EventLoop::run_fresh(history.run({{"conversation_id", "trip"},
                                                   {"operation", store_op},
                                                   {"user_message", "Where should I go in May?"},
                                                   {"assistant_message", "Lisbon: warm, not yet crowded."},
                                                   {"assistant_message_id", "answer-1"}}));
      vemo_core::EventLoop::run_fresh(history.run({{"conversation_id", "trip"},
                                                   {"operation", store_op},
                                                   {"user_message", "And for a day trip from there?"},
                                                   {"assistant_message", "Sintra, forty minutes by train."},
                                                   {"parent_id", "answer-1"}}));
      const Value messages = vemo_core::EventLoop::run_fresh(
          history.run({{"conversation_id", "trip"}, {"operation", chat::schema::OperationType::RETRIEVE}}));
      for (const Value& message : messages.as_list()) std::cout << "chat: " << vemo_core::str(message) << "\n";
    }
    std::filesystem::remove_all(folder);
  }
  return 0;
}
