/*
 * Turns selected metadata of each chunk into a block of lines and writes it, with the content,
 * back into the chunk. For each chunk `enrich` first builds the block, then the content as text,
 * then joins the two and stores the result. Metadata values are rendered recursively, with a stack
 * of the containers being walked to stop cycles. Bytes from either source pass through the same
 * `binary_handler`, so replacing it changes both.
 */
#include "vemo_ruva/context_manipulator/context_enricher/metadata_context_enricher.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/template.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::context_enricher {

using vemo_core::Chunk;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Names and values pair up by index and follow the order of the enumerators; a new position needs
// an entry at the same place in both arrays.
constexpr std::string_view POSITION_NAMES[] = {"PREFIX", "SUFFIX"};
constexpr std::string_view POSITION_VALUES[] = {"prefix", "suffix"};

// Joins the non-empty renderings of `items` with ", ".
template <class Items, class Render>
std::string join_rendered(const Items& items, Render&& render) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    std::string rendered = render(item);
    // Skipped before the separator is written, so no gap is left: "a", "", "b" joins as "a, b".
    if (rendered.empty()) continue;
    if (!first) out.append(", ");
    out.append(rendered);
    first = false;
  }
  return out;
}

}  // namespace

const vemo_core::TextEnumInfo& text_enum_info(MetadataPosition) {
  // Static, because the function returns a reference that must outlive the call.
  static const vemo_core::TextEnumInfo info{"MetadataPosition", POSITION_NAMES, POSITION_VALUES};
  return info;
}

MetadataContextEnricher::MetadataContextEnricher(std::vector<std::string> metadata_fields_, MetadataPosition position_,
                                                 std::string separator_, std::string field_template_, bool skip_empty_,
                                                 vemo_core::BinaryHandlingStrategy binary_handling)
    : metadata_fields(std::move(metadata_fields_)),
      position(position_),
      separator(std::move(separator_)),
      field_template(std::move(field_template_)),
      skip_empty(skip_empty_) {
  vemo_core::deprecated<MetadataContextEnricher>("0.8", "0.9", DEPRECATION_MESSAGE);
  // The strategy itself is not kept; later calls depend on this handler alone.
  binary_handler = vemo_core::binary_handler_factory(binary_handling);
}

Task<List> MetadataContextEnricher::enrich(List chunks) {
  for (const Value& element : chunks) {
    Chunk& chunk = chunk_of(element);
    // Both texts are ready before the chunk is touched, so an error while rendering leaves this
    // chunk as it was.
    const std::string block = _merge_metadata(chunk);
    const std::string content = _format_content(chunk);
    // Stored even when the block is empty, since bytes content still has to become text.
    chunk.set_content(_enrich_with_metadata(content, block));
  }
  co_return chunks;
}

std::string MetadataContextEnricher::_merge_metadata(const Chunk& chunk) const {
  if (chunk.metadata.empty() || metadata_fields.empty()) return "";
  std::string block;
  bool first = true;
  for (const std::string& field : metadata_fields) {
    const Value* value = chunk.metadata.find(Value(field));
    // A missing field and a None value both give no line. None inside a container is different: it
    // renders as text.
    if (value == nullptr || value->is_none()) continue;
    std::string rendered = _format_metadata_value(*value);
    // The test covers the whole rendered value, not its parts: " " gives no line, but a mapping
    // from "a" to " " renders as "a:  " and keeps its line.
    if (vemo_core::is_blank(rendered)) continue;
    const vemo_core::Kwargs values{{"field", field}, {"value", std::move(rendered)}};
    // A flag, not a test for an empty block: a template may render as "", and the next line must
    // still start with a line break.
    if (!first) block.append("\n");
    block.append(vemo_core::format_template(field_template, values));
    first = false;
  }
  return block;
}

std::string MetadataContextEnricher::_format_metadata_value(const Value& value) const {
  std::vector<const void*> open;
  return format_value(value, open);
}

// `open` holds the identities of the containers around `value`, outermost first. Only dicts, lists
// and tuples have one; other values end the recursion.
std::string MetadataContextEnricher::format_value(const Value& value, std::vector<const void*>& open) const {
  if (value.is_bytes()) return format_bytes(value.as_bytes());
  const void* identity = value.is_dict()    ? value.as_dict().identity()
                         : value.is_list()  ? value.as_list().identity()
                         : value.is_tuple() ? value.as_tuple().identity()
                                            : nullptr;
  if (identity == nullptr) return vemo_core::str(value);
  // A container that holds itself would otherwise be walked forever.
  if (std::find(open.begin(), open.end(), identity) != open.end()) return value.is_dict() ? "{...}" : "[...]";
  open.push_back(identity);
  std::string out;
  if (value.is_dict()) {
    out = join_rendered(value.as_dict(), [&](const vemo_core::Dict::Entry& entry) {
      std::string rendered = format_value(entry.second, open);
      // An entry whose value renders as "" loses its key too: {"a": "", "b": 1} becomes "b: 1".
      return rendered.empty() ? rendered : vemo_core::str(entry.first) + ": " + rendered;
    });
  } else {
    const auto& items = value.is_list() ? value.as_list().items() : value.as_tuple().items();
    out = join_rendered(items, [&](const Value& item) { return format_value(item, open); });
  }
  // Only enclosing containers may count as open. Without this, a list that holds the same inner
  // list twice would show the second one as "[...]".
  open.pop_back();
  return out;
}

std::string MetadataContextEnricher::format_bytes(const vemo_core::Bytes& bytes) const {
  const std::optional<std::string> text = binary_handler(bytes.data);
  // No text means that the bytes are left out. An empty text is not the same and still gives
  // "<Binary> ()".
  if (!text) return "";
  return "<Binary> (" + *text + ")";
}

std::string MetadataContextEnricher::_format_content(const Chunk& chunk) const {
  if (chunk.content().is_bytes()) return format_bytes(chunk.content().as_bytes());
  return chunk.content().as_str();
}

std::string MetadataContextEnricher::_enrich_with_metadata(const std::string& content,
                                                           const std::string& metadata) const {
  // Without a block no separator is added either. Empty content, in contrast, still gets the
  // separator next to its block.
  if (metadata.empty()) return content;
  if (position == MetadataPosition::PREFIX) return metadata + separator + content;
  return content + separator + metadata;
}

}  // namespace vemo_ruva::context_manipulator::context_enricher
