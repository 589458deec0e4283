// A tolerant JSON reader for language-model replies, which often wrap or bend the JSON they were asked for.
//
// It repairs the usual faults: Markdown code fences and prose around the value, trailing commas, single-quoted
// strings, unquoted keys, the literals True / False / None, `//` and `/* */` comments, and brackets or a string left
// open at the end of the reply. Valid JSON reads exactly as the strict reader reads it (NaN and Infinity included);
// a reply valid but for a cut at its end reads as the same text closed, through the strict reader's fast path. What
// cannot be read at all (no object or array in the text) is a `vemo_core::JSONDecodeError`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/value.hpp"

namespace vemo_json_repair {

// The first JSON object or array in `text`, repaired; objects keep their member order.
vemo_core::Value loads(std::string_view text);

namespace detail {
// What would close `text` if it is JSON cut short after its opening bracket: the quote of a string left open and
// the brackets left open, innermost first. Nothing when no bracket is left open, or when a value closes before the
// end (then the text is not one value cut short).
std::optional<std::string> closers_of(std::string_view text);
// The same without the processor's wider vectors, as on a machine without them.
std::optional<std::string> closers_of_baseline(std::string_view text);
}  // namespace detail

}  // namespace vemo_json_repair
