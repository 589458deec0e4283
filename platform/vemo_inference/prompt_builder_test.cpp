/*
 * Exercises `PromptBuilder` from construction to filled messages: brace handling, key defaults,
 * refused settings and attribute access. Failures are compared by their exact message through
 * `message_of`, so a change of wording in the argument reader or the template filler shows up here
 * too.
 */
#include "vemo_inference/prompt_builder.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/errors.hpp"

#include "vemo_core/errors.hpp"

namespace vemo_inference {
namespace {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::Value;

// Reads the first content item, so the message must have one and it must be a text.
std::string text_of(const MessagePtr& message) { return message->contents()[0].as_str(); }

using vemo_testing::message_of;

TEST(PromptBuilder, FillsBothTemplatesIntoMessages) {
  // The doubled braces are literals and come out single, so `kind` and `input` are the only
  // placeholders.
  const PromptBuilder builder("Answer in JSON:\n{{\n  \"route\": \"<{kind}>\"\n}}", "Input: {input}");
  EXPECT_EQ(builder.prompt_key_set(), (std::set<std::string>{"kind", "input"}));

  // The int 42 has to be rendered as text, and `unused` matches no placeholder and must do no
  // harm.
  const Messages messages = builder.format(Kwargs{{"kind", "label"}, {"input", 42}, {"unused", "x"}});
  // An assertion that ends the test, because the lines below index into `messages`.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->role(), MessageRole::SYSTEM);
  EXPECT_EQ(text_of(messages[0]), "Answer in JSON:\n{\n  \"route\": \"<label>\"\n}");
  EXPECT_EQ(messages[1]->role(), MessageRole::USER);
  EXPECT_EQ(text_of(messages[1]), "Input: 42");

  // Without a system template there is only the user message.
  const Messages user_only = PromptBuilder("", "image").format(Kwargs());
  ASSERT_EQ(user_only.size(), 1u);
  EXPECT_EQ(text_of(user_only[0]), "image");
  EXPECT_TRUE(PromptBuilder("", "image").prompt_key_set().empty());
}

TEST(PromptBuilder, APlaceholderWithoutValueIsAKeyError) {
  const PromptBuilder builder("Type: {root_node_type}", "Input: {input}");
  // The system template is filled first and finds no value for its placeholder. The message is the
  // bare name in quotes.
  EXPECT_EQ(message_of<vemo_core::KeyError>([&] { builder.format(Kwargs{{"input", "x"}}); }), "'root_node_type'");

  const PromptBuilder with_defaults("Type: {root_node_type}", "Input: {input}",
                                    Kwargs{{"key_defaults", Dict{{"root_node_type", "CentralTheme"}}}});
  // Index 0 is the system message. The default fills the gap here, while the next call's own value
  // replaces it.
  EXPECT_EQ(text_of(with_defaults.format(Kwargs{{"input", "x"}})[0]), "Type: CentralTheme");
  EXPECT_EQ(text_of(with_defaults.format(Kwargs{{"input", "x"}, {"root_node_type", "Idea"}})[0]), "Type: Idea");
}

TEST(PromptBuilder, RefusesNamesItDoesNotTake) {
  struct Case {
    Kwargs further;
    std::string message;
  };
  // The first two cases stop at the check for repeated templates, the third is left unread and
  // caught by `finish`, and the last fails the kind check of `optional_dict`.
  const Case cases[] = {
      {Kwargs{{"user_template", "again"}}, "PromptBuilder() got multiple values for keyword argument 'user_template'"},
      {Kwargs{{"system_template", "again"}},
       "PromptBuilder() got multiple values for keyword argument 'system_template'"},
      {Kwargs{{"temperature", 0.2}}, "PromptBuilder() got an unexpected keyword argument 'temperature'"},
      {Kwargs{{"key_defaults", 3}}, "PromptBuilder() argument 'key_defaults' must be dict or None, not int"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<vemo_core::TypeError>([&] { PromptBuilder("s", "u", c.further); }), c.message);
  }
  // `from_kwargs` reads the templates itself, so the wrong kind is refused before the constructor
  // runs.
  EXPECT_EQ(message_of<vemo_core::TypeError>([] {
              PromptBuilder::from_kwargs(Kwargs{{"system_template", 1}});
            }),
            "PromptBuilder() argument 'system_template' must be str, not int");
  // The system template left out here becomes the empty text and adds no key.
  EXPECT_EQ(PromptBuilder::from_kwargs(Kwargs{{"user_template", "{a}"}})->prompt_key_set(), std::set<std::string>{"a"});
}

TEST(PromptBuilder, AMalformedTemplateFailsAtConstruction) {
  // No `format` call is needed for the failure. One bad template in each position shows that both
  // are scanned.
  EXPECT_EQ(message_of<vemo_core::ValueError>([] { PromptBuilder("{", "u"); }),
            "Single '{' encountered in format string");
  EXPECT_EQ(message_of<vemo_core::ValueError>([] { PromptBuilder("s", "}"); }),
            "Single '}' encountered in format string");
}

TEST(PromptBuilder, ShowsItsTemplatesAndKeys) {
  auto builder = std::make_shared<PromptBuilder>("Sys {a}", "User {b}");
  // Wrapped in a `Value` so that the type name and the attribute are read dynamically, through
  // `get_attr`.
  const Value v(builder);
  EXPECT_EQ(vemo_core::type_name(v), "PromptBuilder");
  EXPECT_EQ(builder->repr(), "PromptBuilder(system_template='Sys {a}', user_template='User {b}')");
  EXPECT_TRUE(v.attr("prompt_key_set").as_set().contains("b"));
}

}  // namespace
}  // namespace vemo_inference
