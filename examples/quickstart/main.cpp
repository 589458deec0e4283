// Quickstart: the library's main jobs on its embedded defaults, one short section per component family.
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>

#include "vemo_core/async.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_datastore/hybrid_cache.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_ruva/cache_manager.hpp"
#include "vemo_ruva/context_manipulator.hpp"
#include "vemo_datastore/vector_data_store.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_ruva/router.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/index.hpp"
#include "vemo_ruva/router/rule_based_router.hpp"
#include "vemo_ruva/chat_history_manager.hpp"
#include "vemo_ruva/chat_history_manager/schema.hpp"
#include "vemo_ruva/utils.hpp"
#include "vemo_ruva/utils/data_utils.hpp"
#include "vemo_ruva/utils/language.hpp"

namespace {

// A toy embedding, so that the example needs no model and no network: the words of a text counted into 64 buckets.
vemo_core::Embedding toy_embedding(const vemo_core::Value& text) {
  vemo_core::Embedding v(64, 0.0);
  std::string word;
  for (char c : text.as_str() + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      v[std::hash<std::string>()(word) % v.size()] += 1;
      word.clear();
    }
  }
  return v;
}

// The vector store embeds what it stores with an embedding invoker; the router encodes its inputs with an encoder.
class ToyEMInvoker : public vemo_inference::BaseEMInvoker {
 protected:
  vemo_core::Task<std::vector<vemo_core::Embedding>> _invoke_many(vemo_core::List inputs) override {
    std::vector<vemo_core::Embedding> out;
    for (const vemo_core::Value& input : inputs) out.push_back(toy_embedding(input));
    co_return out;
  }
};

class ToyEncoder : public vemo_semantic_router::DenseEncoder {
 public:
  ToyEncoder() : DenseEncoder("toy", 0.3) {}
  std::vector<vemo_core::Embedding> operator()(const vemo_core::List& docs) override {
    std::vector<vemo_core::Embedding> out;
    for (const vemo_core::Value& doc : docs) out.push_back(toy_embedding(doc));
    return out;
  }
};

}  // namespace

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

  // Semantic router: the routes' example utterances are kept in a vector store, and each text goes to the route
  // whose examples lie closest to it, or to the default route when none is close enough.
  {
    using vemo_ruva::router::AurelioSemanticRouter;
    using vemo_ruva::router::aurelio_semantic_router::index::VectorStoreAdapterIndex;
    auto store = std::make_shared<vemo_datastore::InMemoryVectorDataStore>(std::make_shared<ToyEMInvoker>());
    auto index = std::make_shared<VectorStoreAdapterIndex>(store);
    index->load_routes_from_dict(vemo_core::Dict{
        {"billing", List{"I was charged twice", "refund my payment", "where is my invoice"}},
        {"shipping", List{"where is my parcel", "track my delivery", "the package is late"}}});
    AurelioSemanticRouter router("general", {"general", "billing", "shipping"}, std::make_shared<ToyEncoder>(),
                                 Value(), index);
    for (const char* text : {"My parcel is late", "Please refund the payment", "Tell me a joke"}) {
      const Value route = vemo_core::EventLoop::run_fresh(router.run({{"source", text}}));
      std::cout << "semantic route " << vemo_core::quote_text(text) << ": " << vemo_core::str(route) << "\n";
    }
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
