// A dense encoder for tests and examples: vectors looked up by document, with a count of its calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_semantic_router/encoder.hpp"

namespace vemo_semantic_router::testing {

class TableEncoder : public DenseEncoder {
 public:
  explicit TableEncoder(std::vector<std::pair<vemo_core::Value, Embedding>> table, double score_threshold = 0.5)
      : DenseEncoder("table", score_threshold) {
    for (auto& [doc, vector] : table) table_.emplace(std::move(doc), std::move(vector));
  }
  // A `KeyError` for a document the table lacks.
  std::vector<Embedding> operator()(const vemo_core::List& docs) override {
    ++calls_;
    std::vector<Embedding> out;
    std::lock_guard lock(mutex_);
    for (const vemo_core::Value& doc : docs) {
      auto it = table_.find(doc);
      if (it == table_.end()) throw vemo_core::KeyError(doc);
      out.push_back(it->second);
    }
    return out;
  }
  std::size_t calls() const noexcept { return calls_; }

 private:
  std::mutex mutex_;
  std::unordered_map<vemo_core::Value, Embedding> table_;
  std::atomic<std::size_t> calls_{0};
};

}  // namespace vemo_semantic_router::testing
