/*
 * Tests and unwraps named inputs: the two predicates answer with a bool and do not throw on a null
 * pointer or a wrong kind, while `chunk_of` throws when an element is not a Chunk.
 */
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

#include <algorithm>

#include "vemo_core/errors.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_ruva::context_manipulator {

bool is_non_blank_text(const vemo_core::Value* value) noexcept {
  // The order matters: null first, then the kind, since `as_str` is meant for text.
  return value != nullptr && value->is_str() && !vemo_core::is_blank(value->as_str());
}

bool is_chunk_list(const vemo_core::Value* value) noexcept {
  if (value == nullptr || !value->is_list()) return false;
  const auto& items = value->as_list().items();
  return std::all_of(items.begin(), items.end(),
                     [](const vemo_core::Value& item) { return item.is<vemo_core::Chunk>(); });
}

vemo_core::Chunk& chunk_of(const vemo_core::Value& element) {
  if (element.is_object()) {
    // The reference points into the object that `element` holds, so it is valid only while that
    // object lives.
    if (auto* chunk = dynamic_cast<vemo_core::Chunk*>(element.as_object().get())) return *chunk;
  }
  throw vemo_core::TypeError("Expected a Chunk, got " + vemo_core::type_name(element));
}

}  // namespace vemo_ruva::context_manipulator
