// Output parsers: turn an LM's reply text into the value a component reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vemo_core/value.hpp"

namespace vemo_inference {

class BaseOutputParser : public vemo_core::Object {
 public:
  virtual vemo_core::Value parse(std::string_view text) const = 0;
};

using OutputParserPtr = std::shared_ptr<BaseOutputParser>;

// Reads the reply as JSON: white space around it and one enclosing code fence ("```json" ... "```") are dropped,
// and the value is returned whatever its kind (a mapping, a list, a text, ...), so that callers can tell a reply of
// the wrong shape from one that is not JSON. Only text that is not JSON raises: `JSONDecodeError`.
class JSONOutputParser : public BaseOutputParser {
 public:
  vemo_core::Value parse(std::string_view text) const override;
  std::string type_name() const override { return "JSONOutputParser"; }
};

// `text` without surrounding white space and without one code fence enclosing all of it.
std::string_view strip_code_fence(std::string_view text);

}  // namespace vemo_inference
