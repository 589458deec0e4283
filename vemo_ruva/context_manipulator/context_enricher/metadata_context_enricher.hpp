// A context enricher that writes selected chunk metadata into each chunk's content.
#pragma once

#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/binary_handling.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/context_manipulator/context_enricher/context_enricher.hpp"

namespace vemo_ruva::context_manipulator::context_enricher {

// Where the metadata block goes: "prefix" (before the content) or "suffix" (after it).
enum class MetadataPosition { PREFIX, SUFFIX };
const vemo_core::TextEnumInfo& text_enum_info(MetadataPosition);

// Renders the configured metadata fields of each chunk as a block of lines, one per field, and puts it before or
// after the chunk's content with a separator between them. Bytes, in metadata or as content, become text through
// the binary handler.
class MetadataContextEnricher : public BaseContextEnricher {
 public:
  // Nothing is checked: the fields, position, separator and template are stored as given. `field_template` takes
  // the placeholders {field} and {value}; doubled braces stand for literal ones. `skip_empty` is kept for callers
  // that set it; a field whose value renders blank never gets a line, whatever it says.
  explicit MetadataContextEnricher(
      std::vector<std::string> metadata_fields, MetadataPosition position = MetadataPosition::PREFIX,
      std::string separator = "\n---\n", std::string field_template = "- {field}: {value}", bool skip_empty = true,
      vemo_core::BinaryHandlingStrategy binary_handling = vemo_core::BinaryHandlingStrategy::BASE64);

  std::vector<std::string> metadata_fields;  // in the order of their lines; a name listed twice gives two lines
  MetadataPosition position;
  std::string separator;
  std::string field_template;
  bool skip_empty;
  vemo_core::BinaryHandler binary_handler;

  // Rewrites each chunk's content in place, in list order, and returns the same list. Errors propagate: the chunks
  // before the failing one keep their new content. A chunk enriched twice gets two blocks.
  vemo_core::Task<vemo_core::List> enrich(vemo_core::List chunks) override;

  // The block of one chunk; "" when there is nothing to show.
  std::string _merge_metadata(const vemo_core::Chunk& chunk) const;
  // One metadata value: bytes through the handler ("<Binary> (...)", or "" when left out), mappings as
  // "key: value, ..." and lists and tuples as "a, b, ..." (nested ones flattened), leaving out items that render as
  // ""; anything else in its text form. A container nested in itself shows as "[...]" or "{...}".
  std::string _format_metadata_value(const vemo_core::Value& value) const;
  // The chunk's content as text: bytes through the handler.
  std::string _format_content(const vemo_core::Chunk& chunk) const;
  std::string _enrich_with_metadata(const std::string& content, const std::string& metadata) const;

 private:
  std::string format_value(const vemo_core::Value& value, std::vector<const void*>& open) const;
  std::string format_bytes(const vemo_core::Bytes& bytes) const;
};

}  // namespace vemo_ruva::context_manipulator::context_enricher
