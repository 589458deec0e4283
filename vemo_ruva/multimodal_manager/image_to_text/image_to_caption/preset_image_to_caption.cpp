#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/preset_image_to_caption.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "vemo_core/errors.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption {

namespace {

constexpr const char* DEFAULT_MODEL_NAME = "claude-3-7-sonnet-20250219";
constexpr const char* API_KEY_VARIABLE = "ANTHROPIC_API_KEY";

}  // namespace

ImageToCaptionPreset get_preset_image_to_caption(std::string_view preset_name) {
  if (preset_name != "default") {
    throw vemo_core::ValueError("Invalid preset name: " + std::string(preset_name));
  }
  auto lm_invoker = create_default_lm_invoker();
  auto prompt_builder = create_default_prompt_builder();
  vemo_inference::OutputParserPtr output_parser = std::make_shared<vemo_inference::JSONOutputParser>();
  return {std::move(lm_invoker), std::move(prompt_builder), std::move(output_parser)};
}

std::shared_ptr<vemo_inference::AnthropicLMInvoker> create_default_lm_invoker() {
  // Read at every call, so that a key set after start-up is seen by the next preset.
  const char* api_key = std::getenv(API_KEY_VARIABLE);
  if (api_key == nullptr || *api_key == '\0') {
    throw vemo_core::ValueError("Error: ANTHROPIC_API_KEY environment variable is required");
  }
  return std::make_shared<vemo_inference::AnthropicLMInvoker>(DEFAULT_MODEL_NAME, api_key);
}

vemo_inference::PromptBuilderPtr create_default_prompt_builder() {
  return std::make_shared<vemo_inference::PromptBuilder>(std::string(DEFAULT_SYSTEM_PROMPT),
                                                         std::string(DEFAULT_USER_PROMPT));
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption
