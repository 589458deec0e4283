// The LM-based router's image preset: a prompt that asks a multimodal model for one of twelve domain labels as
// {"route": ...}, a Gemini invoker by default, and a JSON output parser.
#pragma once

#include <string_view>

#include "vemo_core/kwargs.hpp"

namespace vemo_ruva::router::preset::lm_based {

// The system template; its doubled braces are literal braces once the prompt is formatted. 2557 characters.
inline constexpr std::string_view SYSTEM_PROMPT = R"PROMPT(
<CONTEXT>
You are a multimodal router tasked with classifying images based on their domain type.
You will receive a single image as input and must analyze its visual content to determine
the most appropriate label from a predefined list of domain types.
</CONTEXT>

<OBJECTIVE>
Your goal is to classify the input image into one of the following domain types,
based on its primary visual features and intended use.
</OBJECTIVE>

<DOMAIN_TYPE_LABELS_AND_DESCRIPTIONS>
- general_image: A generic image without specific technical or structured content, such as a photo of scenery, objects, or people.
- scientific_diagram: A visual illustration used to explain scientific concepts or processes, commonly found in academic or research contexts.
- engineering_diagram: A detailed technical representation of an object or engineering system, such as blueprints, schematics, or floor plans.
- healthcare_x_ray: A black-and-white medical image produced using X-ray technology to show bones or internal structures.
- healthcare_mri_ct_scan: A layered or 3D medical image produced by MRI or CT scans, showing detailed views of soft tissues or internal organs.
- financial_statement: A financial document presenting data such as balance sheets, income statements, or cash flows, often in tabular or textual form.
- chart: A data visualization such as a bar chart, line graph, or pie chart, used to represent trends or numerical comparisons.
- organizational_chart: A hierarchical diagram showing organizational structure and relationships between roles, titles, or departments.
- diagram: A conceptual or process-oriented illustration such as flowcharts or system models, not specific to science or engineering.
- nested_tables: A complex table containing one or more tables embedded within other tables, used for hierarchical or grouped data.
- table: A standard table presenting data in rows and columns, without nested or embedded structures.
- document: An image showing a full page of textual content such as a letter, report, or form, with emphasis on written information.
</DOMAIN_TYPE_LABELS_AND_DESCRIPTIONS>

<INSTRUCTION>
1. Carefully analyze the visual content of the input image.
2. Select the single most appropriate domain type from the list above.
3. If the image fits multiple categories, choose the most dominant or informative one.
4. If classification is not possible, return "unknown".
</INSTRUCTION>

<OUTPUT_FORMAT>
Return the result in valid JSON format with the following structure:

{{
  "route": "<Selected Domain Type>"
}}
</OUTPUT_FORMAT>
)PROMPT";

inline constexpr std::string_view USER_PROMPT = "image";

// Returns the domain-specific preset components for image routing: "prompt_builder", "lm_invoker",
// "output_parser", built anew on each call. Takes "lm_invoker_kwargs" (named arguments of `build_lm_invoker`) and
// "prompt_builder_kwargs" (further settings of `PromptBuilder`), each a dict or None; any other name is a
// `TypeError` before anything is built. A given non-empty "lm_invoker_kwargs" without "model_id" gains
// "model_id": "google/gemini-2.5-flash" in the caller's own dict.
vemo_core::Kwargs get_router_image_domain_specific(const vemo_core::Kwargs& kwargs = {});

}  // namespace vemo_ruva::router::preset::lm_based
