#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/preset_image_to_caption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace {

namespace caption = vemo_ruva::multimodal_manager::image_to_text::image_to_caption;
using vemo_core::Kwargs;
using vemo_core::Value;

TEST(DefaultCaptionPresetTest, TemplatesNameTheSixPromptVariables) {
  struct Case {
    std::string_view text;
    std::size_t size;
    long lines;
  };
  for (const Case& c : {Case{caption::DEFAULT_SYSTEM_PROMPT, 939, 26}, Case{caption::DEFAULT_USER_PROMPT, 217, 7}}) {
    EXPECT_EQ(c.text.size(), c.size);
    EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\n'), c.lines);
    EXPECT_EQ(c.text.front(), '\n');
    EXPECT_EQ(c.text.back(), '\n');
  }
  const auto prompt = caption::create_default_prompt_builder();
  EXPECT_EQ(prompt->system_template(), caption::DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(prompt->user_template(), caption::DEFAULT_USER_PROMPT);
  EXPECT_EQ(prompt->prompt_key_set(),
            (std::set<std::string>{"number_of_captions", "image_one_liner", "image_description", "filename",
                                   "image_metadata", "domain_knowledge"}));
  const std::string system = prompt->format_system(Kwargs{{"number_of_captions", Value(3)}});
  EXPECT_NE(system.find("    Task: Create exactly 3 concise and engaging captions in English.\n"), std::string::npos);
  EXPECT_NE(system.find("    - Return exactly 3 captions.\n"), std::string::npos);
  EXPECT_NE(system.find("    {\n        \"captions\": [\n            \"<caption_1>\",\n"), std::string::npos);
  EXPECT_NE(system.find("            ...\n        ]\n    }\n    ```\n"), std::string::npos);
}

TEST(DefaultCaptionPresetTest, BuildsClaudeFromTheKeyInTheEnvironment) {
  vemo_testing::ScopedEnv env;
  env.set("ANTHROPIC_API_KEY", " sk-ant-from-env ");
  const auto [lm_invoker, prompt, parser] = caption::get_preset_image_to_caption("default");
  EXPECT_EQ(lm_invoker->model_name(), "claude-3-7-sonnet-20250219");
  EXPECT_EQ(lm_invoker->api_key(), " sk-ant-from-env ");
  EXPECT_EQ(prompt->user_template(), caption::DEFAULT_USER_PROMPT);
  EXPECT_NE(std::dynamic_pointer_cast<vemo_inference::JSONOutputParser>(parser), nullptr);

  // Read anew at every build.
  env.set("ANTHROPIC_API_KEY", "sk-ant-second");
  const auto second = std::get<0>(caption::get_preset_image_to_caption("default"));
  EXPECT_EQ(second->api_key(), "sk-ant-second");
  EXPECT_NE(second, lm_invoker);
}

TEST(DefaultCaptionPresetTest, RefusesOtherNamesAndAMissingKey) {
  vemo_testing::ScopedEnv env;
  env.set("ANTHROPIC_API_KEY", std::nullopt);
  // The name is checked before the key is looked for.
  for (const char* name : {"Default", " default", "", "fast"}) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { caption::get_preset_image_to_caption(name); }),
              std::string("Invalid preset name: ") + name);
  }
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env.set("ANTHROPIC_API_KEY", key);
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { caption::create_default_lm_invoker(); }),
              "Error: ANTHROPIC_API_KEY environment variable is required");
  }
}

}  // namespace
