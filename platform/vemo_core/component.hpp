// Components and chunks: what every component family of the library builds on.
#pragma once

#include <optional>
#include <string>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_core {

// Base of the component classes. The host calls `run` with named inputs; `run` awaits the subclass's `_run` with
// all of them and returns its result. The base holds no state, so subclasses need not run any base constructor
// logic.
class Component : public Object {
 public:
  Task<Value> run(Kwargs inputs);

  // Event texts for the host's event stream; a family that reports events overrides them. Nothing in the library
  // calls them on its own.
  virtual std::string _format_input_event(const Kwargs& inputs) const;
  virtual std::string _format_output_event(const Value& output) const;

 protected:
  virtual Task<Value> _run(Kwargs inputs) = 0;
};

// A retrieved piece of content: text or bytes, its metadata, and the score a vector search gave it.
class Chunk : public Object {
 public:
  // `content` must be a text or bytes (`ValueError` otherwise); `id` defaults to a random UUID.
  explicit Chunk(Value content, Dict metadata = Dict(), std::optional<double> score = std::nullopt,
                 std::optional<std::string> id = std::nullopt);

  std::string id;
  Dict metadata;
  std::optional<double> score;

  const Value& content() const noexcept { return content_; }
  // Replaces the content; it must be a text or bytes.
  void set_content(Value content);
  bool is_text() const noexcept { return content_.is_str(); }
  const std::string& text() const { return content_.as_str(); }

  std::string type_name() const override { return "Chunk"; }
  // Chunk(id='...', content='...', metadata={...}, score=None)
  std::string repr() const override;
  Value get_attr(std::string_view name) const override;

 private:
  Value content_;
};

using ChunkPtr = std::shared_ptr<Chunk>;

}  // namespace vemo_core
