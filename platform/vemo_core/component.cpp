/*
 * Implements the shared base of components and the chunk that carries content. `run` forwards its
 * inputs to the subclass's `_run`, while the chunk's constructor and `set_content` share one check
 * that admits text or bytes alone.
 */
#include "vemo_core/component.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"

namespace vemo_core {

// Taken by value, the inputs live in the coroutine frame. The component does not: the frame holds
// just its pointer, so it must outlive the task.
Task<Value> Component::run(Kwargs inputs) { co_return co_await _run(std::move(inputs)); }

std::string Component::_format_input_event(const Kwargs&) const { return {}; }
std::string Component::_format_output_event(const Value&) const { return {}; }

namespace {
Value checked_content(Value content) {
  if (!content.is_str() && !content.is_bytes()) {
    throw ValueError("Chunk content must be a string or bytes, got " + type_name(content) + ".");
  }
  return content;
}
}  // namespace

Chunk::Chunk(Value content, Dict metadata_, std::optional<double> score_, std::optional<std::string> id_)
    : id(id_ ? std::move(*id_) : uuid4()),
      metadata(std::move(metadata_)),
      score(score_),
      content_(checked_content(std::move(content))) {}

// The check runs before the assignment, so a rejected value leaves the old content in place.
void Chunk::set_content(Value content) { content_ = checked_content(std::move(content)); }

std::string Chunk::repr() const {
  // The qualified calls reach the free `repr`, which the member of the same name hides.
  return "Chunk(id=" + quote_text(id) + ", content=" + vemo_core::repr(content_) +
         ", metadata=" + vemo_core::repr(metadata) + ", score=" + vemo_core::repr(Value(score)) + ")";
}

Value Chunk::get_attr(std::string_view name) const {
  if (name == "id") return id;
  if (name == "content") return content_;
  if (name == "metadata") return metadata;
  if (name == "score") return Value(score);
  throw_no_attribute(name);
}

}  // namespace vemo_core
