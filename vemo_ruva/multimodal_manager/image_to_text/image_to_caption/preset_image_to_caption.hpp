// The named presets of the LM-based image captioner. There is one, "default": a Claude model behind
// `AnthropicLMInvoker`, a prompt builder holding the two caption templates below, and a JSON output parser.
#pragma once

#include <memory>
#include <string_view>
#include <tuple>

#include "vemo_inference/anthropic_lm_invoker.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption {

// Asks for a JSON object whose "captions" list is what the captioner reads.
inline constexpr std::string_view DEFAULT_SYSTEM_PROMPT =
    "\n"
    "    Task: Create exactly {number_of_captions} concise and engaging captions in English.\n"
    "\n"
    "    Instructions:\n"
    "    - Start by prioritizing information from Title, Content, Metadata, Filename, and Domain Knowledge.\n"
    "    - Use varied references for named entities across captions where appropriate.\n"
    "    - Each caption should highlight multiple clear visual elements if possible.\n"
    "    - Avoid ambiguous labeling of similar objects.\n"
    "    - Follow nocaps and COCO standards: focus on visible elements and ensure clarity.\n"
    "    - Use clear, natural English.\n"
    "    - Return exactly {number_of_captions} captions.\n"
    "    - Return only captions without extra text.\n"
    "\n"
    "    Output:\n"
    "    - {number_of_captions} English captions mentioning visible elements plus provided context.\n"
    "    - Return in JSON format:\n"
    "    ```\n"
    "    {{\n"
    "        \"captions\": [\n"
    "            \"<caption_1>\",\n"
    "            \"<caption_2>\",\n"
    "            \"<caption_3>\",\n"
    "            ...\n"
    "        ]\n"
    "    }}\n"
    "    ```\n";

// Names every prompt variable the captioner offers besides the count: the file name and the caption context.
inline constexpr std::string_view DEFAULT_USER_PROMPT =
    "\n"
    "    Input Structure:\n"
    "    - Image one-liner: {image_one_liner}\n"
    "    - Image description: {image_description}\n"
    "    - Filename: {filename}\n"
    "    - Image Metadata: {image_metadata}\n"
    "    - Domain Knowledge: {domain_knowledge}\n";

// The parts of a preset in the order LM invoker, prompt builder, output parser; new ones at every call, owned by
// the caller.
using ImageToCaptionPreset = std::tuple<std::shared_ptr<vemo_inference::AnthropicLMInvoker>,
                                        vemo_inference::PromptBuilderPtr, vemo_inference::OutputParserPtr>;

// "default" only, compared exactly; any other name is the `ValueError` "Invalid preset name: <name>", raised before
// the environment is read.
ImageToCaptionPreset get_preset_image_to_caption(std::string_view preset_name);

// The Claude captioning model with the key read from `ANTHROPIC_API_KEY` at this call, as it stands (not trimmed).
// An unset or empty variable is the `ValueError` "Error: ANTHROPIC_API_KEY environment variable is required".
std::shared_ptr<vemo_inference::AnthropicLMInvoker> create_default_lm_invoker();

// A prompt builder with `DEFAULT_SYSTEM_PROMPT` and `DEFAULT_USER_PROMPT`.
vemo_inference::PromptBuilderPtr create_default_prompt_builder();

}  // namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption
