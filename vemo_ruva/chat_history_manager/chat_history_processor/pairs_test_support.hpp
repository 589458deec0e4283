// Test support: message pairs made from short texts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vemo_core/text_forms.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/chat_history_manager/schema.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor::test_support {

// Builds message pairs from short texts and reads the question texts back, so a test can state
// which pairs it expects as plain strings. Each pair is a USER message followed by an ASSISTANT
// message, each holding one text content.
inline schema::MessagePair exchange(const std::string& question, const std::string& answer) {
  using vemo_inference::Message;
  using vemo_inference::MessageRole;
  return {std::make_shared<Message>(MessageRole::USER, vemo_core::List{question}),
          std::make_shared<Message>(MessageRole::ASSISTANT, vemo_core::List{answer})};
}

// Pairs ("q0", "a0"), ("q1", "a1"), ...
inline std::vector<schema::MessagePair> exchanges(int count) {
  // Zero or a negative count gives an empty list.
  std::vector<schema::MessagePair> pairs;
  for (int i = 0; i < count; ++i) pairs.push_back(exchange("q" + std::to_string(i), "a" + std::to_string(i)));
  return pairs;
}

// "q3" for each pair, in order.
inline std::vector<std::string> questions(const std::vector<schema::MessagePair>& pairs) {
  std::vector<std::string> out;
  // Reads only the first content, so each pair needs a non-null user message that has one.
  for (const auto& pair : pairs) out.push_back(vemo_core::str(pair.first->contents()[0]));
  return out;
}

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor::test_support
