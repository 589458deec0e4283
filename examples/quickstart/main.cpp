// Quickstart: the library's main jobs on its embedded defaults, one short section per component family.
#include <filesystem>
#include <iostream>

#include "vemo_core/async.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_datastore/hybrid_cache.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_ruva/cache_manager.hpp"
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
