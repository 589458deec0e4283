#include "vemo_inference/output_parser.hpp"

#include "vemo_core/json.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_inference {

std::string_view strip_code_fence(std::string_view text) {
  text = vemo_core::strip(text);
  constexpr std::string_view fence = "```";
  if (text.size() < 2 * fence.size() || !text.starts_with(fence) || !text.ends_with(fence)) return text;
  // The opening fence's line may name a language ("```json"); the content starts on the next line.
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return vemo_core::strip(text.substr(3, text.size() - 6));
  return vemo_core::strip(text.substr(line_end + 1, text.size() - fence.size() - line_end - 1));
}

vemo_core::Value JSONOutputParser::parse(std::string_view text) const {
  return vemo_core::parse_json(strip_code_fence(text));
}

}  // namespace vemo_inference
