/*
 * Trims a list of chunks to a size limit, reorders what is left and returns it as a list or as one
 * joined text. The constructor turns the method and mode texts into enumeration members and picks
 * a shared strategy object. A run checks the named input in `_run` and passes it to `repack`,
 * which trims through `_apply_size_limit` before the strategy orders the rest. Trimming must come
 * first, because it drops chunks from the end of the input order.
 */
#include "vemo_ruva/context_manipulator/repacker/repacker.hpp"

#include <array>
#include <exception>
#include <utility>

#include "vemo_core/chunk_message.hpp"
#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::repacker {

using vemo_core::Chunk;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// The positions must match the enumerators in the header: `lookup` casts an index to the
// enumeration and `value_of` indexes with the member.
constexpr std::array<std::string_view, 3> METHOD_VALUES = {"forward", "reverse", "sides"};
constexpr std::array<std::string_view, 2> MODE_VALUES = {"chunk", "context"};

// The member whose value is the lower-cased `text`. A miss raises the error that names the given text and every
// option, with the failed lookup as its cause.
template <class E, std::size_t N>
E lookup(std::string_view text, const std::array<std::string_view, N>& values, std::string_view type_name,
         std::string_view prefix) {
  // Only letter case is evened out. Surrounding blanks stay, so " sides" is a miss.
  const std::string lowered = vemo_core::to_lower(text);
  for (std::size_t i = 0; i < N; ++i) {
    if (values[i] == lowered) return static_cast<E>(i);
  }
  // The inner error is thrown and caught at once because `std::throw_with_nested` takes the
  // exception being handled as the cause. For "Diagonal" the cause names 'diagonal', while the
  // outer message keeps the caller's spelling.
  try {
    throw vemo_core::ValueError(vemo_core::quote_text(lowered) + " is not a valid " + std::string(type_name));
  } catch (const vemo_core::ValueError&) {
    std::string message(prefix);
    message.append(text).append(". Valid options are: ");
    for (std::size_t i = 0; i < N; ++i) message.append(i == 0 ? "" : ", ").append(values[i]);
    std::throw_with_nested(vemo_core::ValueError(message));
  }
}

std::int64_t checked_size(const SizeFunc& size_func, const Chunk& chunk) {
  // Calling an empty `std::function` would raise `std::bad_function_call`; this check gives a
  // `TypeError` instead.
  if (!size_func) throw vemo_core::TypeError("'NoneType' object is not callable");
  return size_func(chunk);
}

[[noreturn]] void throw_size_overflow() {
  throw vemo_core::ValueError("The total size of the chunks does not fit in a 64-bit integer.");
}

}  // namespace

std::string_view value_of(RepackMethod method) noexcept { return METHOD_VALUES[static_cast<std::size_t>(method)]; }
std::string_view value_of(RepackerMode mode) noexcept { return MODE_VALUES[static_cast<std::size_t>(mode)]; }

std::int64_t content_length(const Chunk& chunk) {
  const Value& content = chunk.content();
  if (content.is_bytes()) return static_cast<std::int64_t>(content.as_bytes().size());
  return static_cast<std::int64_t>(vemo_core::code_point_count(content.as_str()));
}

Repacker::Repacker(std::string_view method_, std::string_view mode_, std::string delimiter_, SizeFunc size_func_,
                   std::optional<std::int64_t> size_limit_) {
  // The notice comes before the checks, so a construction that then fails still counts as a use.
  vemo_core::deprecated<Repacker>("0.8", "0.9", DEPRECATION_MESSAGE);
  if (size_limit_ && *size_limit_ <= 0) throw vemo_core::ValueError("The size limit must be a positive integer.");
  method = _validate_method(method_);
  mode = _validate_mode(mode_);
  delimiter = std::move(delimiter_);
  // `_get_strategy` reads `method`, so this must follow its assignment. `repack` later goes by
  // this pointer and not by `method`, so code that changes one must change the other.
  strategy = &_get_strategy();
  size_func = std::move(size_func_);
  size_limit = size_limit_;
}

RepackMethod Repacker::_validate_method(std::string_view method) {
  return lookup<RepackMethod>(method, METHOD_VALUES, "RepackMethod", "Invalid repack method: ");
}

RepackerMode Repacker::_validate_mode(std::string_view mode) {
  return lookup<RepackerMode>(mode, MODE_VALUES, "RepackerMode", "Invalid repacker mode: ");
}

const BaseRepackStrategy& Repacker::_strategies(RepackMethod method) {
  // Function-local statics are built once, on first use, and live until the program ends, so a
  // stored pointer outlives its repacker and equal methods share one address.
  static const ForwardRepackStrategy forward;
  static const ReverseRepackStrategy reverse;
  static const SidesRepackStrategy sides;
  switch (method) {
    case RepackMethod::REVERSE:
      return reverse;
    case RepackMethod::SIDES:
      return sides;
    case RepackMethod::FORWARD:
      break;
  }
  return forward;
}

const BaseRepackStrategy& Repacker::_get_strategy() const { return _strategies(method); }

List Repacker::_apply_size_limit(List chunks) const {
  if (!size_limit) return chunks;
  // Lists are shared handles; erasing from the given one would remove chunks from the caller's
  // list.
  List result = chunks.copy();
  std::int64_t total = 0;
  for (const Value& chunk : result) {
    // `chunk_of` raises `TypeError` for an element that is not a chunk, so under a limit a direct
    // call to `repack` cannot measure a foreign value.
    if (__builtin_add_overflow(total, checked_size(size_func, chunk_of(chunk)), &total)) throw_size_overflow();
  }
  // Sizes 4, 3 and 5 make 12. A limit of 7 drops the 5 and stops at exactly 7; a limit of 2 drops
  // the 3 as well and stops at 4, because the first chunk stays even when it is too large.
  while (total > *size_limit && result.size() > 1) {
    // Held in its own value so that the chunk is still there to be measured after its list entry
    // is gone.
    const Value removed = result[result.size() - 1];
    result.erase(result.size() - 1);
    // The chunk is measured a second time instead of remembering its size, so the total stays
    // right only if the size function gives the same answer for the same chunk. Subtraction can
    // overflow too, if a size is negative.
    if (__builtin_sub_overflow(total, checked_size(size_func, chunk_of(removed)), &total)) throw_size_overflow();
  }
  return result;
}

Task<Value> Repacker::repack(List chunks) {
  if (chunks.empty()) co_return mode == RepackerMode::CHUNK ? Value(List()) : Value("");
  // With sides and a limit of 2, one-letter chunks a, b, c are cut to a, b and then ordered b, a.
  // Ordering first would cut a, c, b and lose b instead of c.
  List ordered = strategy->repack(_apply_size_limit(std::move(chunks)));
  if (mode == RepackerMode::CHUNK) co_return ordered;
  std::string context;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const Value& content = chunk_of(ordered[i]).content();
    if (!content.is_str()) {
      // `i` counts in the reordered list, so the position reported can differ from the one in the
      // caller's list.
      throw vemo_core::TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                                 vemo_core::type_name(content) + " found");
    }
    if (i > 0) context.append(delimiter);
    context.append(content.as_str());
  }
  co_return context;
}

// `inputs` is taken by value, so the coroutine frame owns it while the body runs.
Task<Value> Repacker::_run(vemo_core::Kwargs inputs) {
  const Value* chunks = inputs.find("chunks");
  // A missing key, a tuple of chunks and a list holding something else all end in the same error.
  // An empty list passes.
  if (!is_chunk_list(chunks)) {
    throw vemo_core::ValueError("The input kwargs must include a 'chunks' key of type list[Chunk].");
  }
  List list = chunks->as_list();
  co_return co_await repack(std::move(list));
}

std::string Repacker::_format_input_event(const vemo_core::Kwargs& input_dict) const {
  return "[Start " + vemo_core::quote_text(vemo_core::class_name(*this)) + "] Repacking " +
         std::to_string(input_dict.get("chunks").len()) + " chunks.";
}

std::string Repacker::_format_output_event(const Value& output) const {
  std::string text =
      "[Finished " + vemo_core::quote_text(vemo_core::class_name(*this)) + "] Successfully repacked chunks:";
  // The kind of the output decides the form, not `mode`. Quoting the context keeps its line breaks
  // escaped on one line.
  if (output.is_str()) {
    text.append("\n").append(vemo_core::repr(output));
    return text;
  }
  std::int64_t rank = 0;
  // Ranks start at 1 and follow the repacked order, not the order of retrieval.
  for (const Value& chunk : output.as_list()) text.append(vemo_core::format_chunk_message(chunk_of(chunk), ++rank));
  return text;
}

}  // namespace vemo_ruva::context_manipulator::repacker
