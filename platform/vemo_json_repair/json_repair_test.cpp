#include "vemo_json_repair/json_repair.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"

namespace vemo_json_repair {
namespace {

TEST(JsonRepair, RepairsTheUsualReplyFaults) {
  struct Case {
    const char* what;
    const char* reply;
    const char* json;
  };
  const Case cases[] = {
      {"valid", R"({"a": [1, 2.5, "x"], "b": null})", R"({"a": [1, 2.5, "x"], "b": null})"},
      {"code fence", "```json\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"prose around", "Sure! Here it is: {\"a\": 1} Hope this helps.", R"({"a": 1})"},
      {"trailing commas", R"({"a": [1, 2,], "b": 3,})", R"({"a": [1, 2], "b": 3})"},
      {"single quotes", R"({'a': 'it\'s', 'b': "q"})", R"({"a": "it's", "b": "q"})"},
      {"unquoted keys", R"({nodes: [], relationships: []})", R"({"nodes": [], "relationships": []})"},
      {"missing closers", R"({"nodes": [{"id": "A", "type": "B"})", R"({"nodes": [{"id": "A", "type": "B"}]})"},
      {"string left open", R"({"a": "unfinished)", R"({"a": "unfinished"})"},
      {"capitalised literals", R"({"a": True, "b": False, "c": None})", R"({"a": true, "b": false, "c": null})"},
      {"escapes", R"({"a": "l\u00e9\n\ud83d\ude00", "b": 'x)", R"({"a": "l\u00e9\n\ud83d\ude00", "b": "x"})"},
      {"missing value", R"({"a": , "b": 1})", R"({"a": null, "b": 1})"},
      {"array", R"([1, 2, {"a": 'b'},])", R"([1, 2, {"a": "b"}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_core::to_json(loads(c.reply)), c.json) << c.what;
  }
}

TEST(JsonRepair, TextWithoutJsonIsADecodeError) {
  EXPECT_THROW(loads("no json here"), vemo_core::JSONDecodeError);
  EXPECT_THROW(loads(""), vemo_core::JSONDecodeError);
}

TEST(JsonRepair, DeepNestingIsRefusedNotOverflowed) {
  EXPECT_THROW(loads(std::string(5000, '[')), vemo_core::RuntimeError);
}

}  // namespace
}  // namespace vemo_json_repair
