// The tests that the context-manipulation components apply to their named inputs.
#pragma once

#include "vemo_core/component.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::context_manipulator {

// A text that is not blank once Unicode white space is stripped from both ends. `value` is null when the name was
// not given; a name given with None fails like a missing one.
bool is_non_blank_text(const vemo_core::Value* value) noexcept;

// A list (no other sequence) whose every element is a Chunk or of a class derived from it; the empty list passes.
bool is_chunk_list(const vemo_core::Value* value) noexcept;

// The Chunk an element of a chunk list holds. The public operations do not test their lists, so an element of
// another kind raises `TypeError` "Expected a Chunk, got str" here instead of being read as one.
vemo_core::Chunk& chunk_of(const vemo_core::Value& element);

}  // namespace vemo_ruva::context_manipulator
