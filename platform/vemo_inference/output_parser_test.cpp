/*
 * Pins down which replies `JSONOutputParser` accepts, comparing the parsed values by their repr,
 * and which ones raise `JSONDecodeError`.
 */
#include "vemo_inference/output_parser.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_inference {
namespace {

TEST(JSONOutputParser, ReadsAnyJsonValueInsideOneFence) {
  struct Case {
    std::string reply;
    std::string parsed;  // repr of the parsed value
  };
  // The fifth reply has a fence but no line break, so three characters are cut from each end: 17
  // characters leave the 11 of the object.
  const Case cases[] = {
      {R"({"route": "billing"})", "{'route': 'billing'}"},
      {"  \n{\"a\": 1}\n\t", "{'a': 1}"},
      {"```json\n{\"captions\": [\"a\", \"b\"]}\n```", "{'captions': ['a', 'b']}"},
      {"\n```\n[1, 2]\n```\n", "[1, 2]"},
      {"```{\"a\": null}```", "{'a': None}"},
      {R"("just text")", "'just text'"},
      {"[]", "[]"},
      {"3.5", "3.5"},
      {"null", "None"},
  };
  const JSONOutputParser parser;
  for (const Case& c : cases) EXPECT_EQ(vemo_core::repr(parser.parse(c.reply)), c.parsed) << c.reply;
}

TEST(JSONOutputParser, TextThatIsNotJsonIsAJsonDecodeError) {
  const JSONOutputParser parser;
  // The fourth reply is properly fenced, but its object breaks off after the colon.
  for (const char* reply : {"", "billing", "Sure! {\"a\": 1}", "```json\n{\"a\": \n```", "{'a': 1}"}) {
    EXPECT_THROW(parser.parse(reply), vemo_core::JSONDecodeError) << reply;
  }
  // The loop above already checks that "billing" throws, so here it is the wording that is
  // compared.
  try {
    parser.parse("billing");
  } catch (const vemo_core::JSONDecodeError& e) {
    EXPECT_STREQ(e.what(), "Expecting value: line 1 column 1 (char 0)");
  }
}

}  // namespace
}  // namespace vemo_inference
