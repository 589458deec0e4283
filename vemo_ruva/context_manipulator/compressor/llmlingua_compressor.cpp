#include "vemo_ruva/context_manipulator/compressor/llmlingua_compressor.hpp"

#include <string_view>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/optional_packages.hpp"
#include "vemo_core/warnings.hpp"

#ifdef VEMO_WITH_PROMPT_COMPRESSION
#include "vemo_prompt_compression/prompt_compressor.hpp"
#else
namespace vemo_prompt_compression {
// Without the layer no compressor is ever made; this type only lets the owning pointer be destroyed.
class PromptCompressor {
 public:
  virtual ~PromptCompressor() = default;
  // Gives the call in `compress` something to compile against; `load_compressor` throws before an
  // object could exist to call it on.
  vemo_core::Dict compress_prompt(const vemo_core::Kwargs&) {
    throw vemo_core::ImportError("The prompt-compression layer is not compiled into this build.");
  }
};
}  // namespace vemo_prompt_compression
#endif

namespace vemo_ruva::context_manipulator::compressor {

using vemo_core::Dict;
using vemo_core::Task;
using vemo_core::Value;

namespace {

constexpr std::string_view PACKAGE = "prompt_compression";
constexpr std::string_view RECOMMENDED_RANK_METHOD = "longllmlingua";

std::unique_ptr<vemo_prompt_compression::PromptCompressor> load_compressor(const std::string& model_name,
                                                                      const std::string& device_map) {
#ifdef VEMO_WITH_PROMPT_COMPRESSION
  return std::make_unique<vemo_prompt_compression::PromptCompressor>(model_name, device_map);
#else
  // Reached only when a test marks the layer present in a build without it.
  (void)model_name;
  (void)device_map;
  throw vemo_core::ImportError("The prompt-compression layer is not compiled into this build.");
#endif
}

}  // namespace

LLMLinguaCompressor::LLMLinguaCompressor(const std::string& model_name, const std::string& device_map, double rate_,
                                         std::int64_t target_token_, bool use_sentence_level_filter_,
                                         bool use_context_level_filter_, bool use_token_level_filter_,
                                         std::string rank_method_) {
  // Comes before the package check, so the deprecation is reported even when construction then
  // fails.
  vemo_core::deprecated<LLMLinguaCompressor>("0.8", "0.9", DEPRECATION_MESSAGE);
  // Must precede the load: a missing package is then reported with this check's message, not the
  // one from `load_compressor`.
  vemo_core::check_optional_packages(PACKAGE, PACKAGE);
  compressor = load_compressor(model_name, device_map);
  rate = rate_;
  target_token = target_token_;
  use_sentence_level_filter = use_sentence_level_filter_;
  use_context_level_filter = use_context_level_filter_;
  use_token_level_filter = use_token_level_filter_;
  rank_method = std::move(rank_method_);
  // Tests the member, since the parameter has been moved from. The match is exact, so
  // "LongLLMLingua" also warns.
  if (rank_method != RECOMMENDED_RANK_METHOD) {
    vemo_core::warn("Using '" + rank_method +
                    "' instead of the recommended 'longllmlingua' method. This may affect performance for longer "
                    "contexts.");
  }
}

// Defined here because the header only forward-declares `PromptCompressor`, and destroying the
// owning pointer needs the complete type.
LLMLinguaCompressor::~LLMLinguaCompressor() = default;

Task<std::string> LLMLinguaCompressor::compress(std::string context, std::string query, Value instruction,
                                                Value options) {
  static const Dict no_options;
  // Truthiness is asked first, so an empty list counts as no options, while `[1]` raises.
  if (vemo_core::truthy(options) && !options.is_dict()) {
    throw vemo_core::TypeError("The options must be a mapping, got " + vemo_core::type_name(options));
  }
  const Dict& chosen = vemo_core::truthy(options) ? options.as_dict() : no_options;
  // Looks for the key, not for a usable value: `{"target_token": None}` sends None to the layer,
  // and only an absent key falls back to the field.
  auto setting = [&chosen](std::string_view key, Value field) {
    const Value* given = chosen.find(Value(key));
    return given != nullptr ? *given : field;
  };
  // The single context text is wrapped in a list of one, and the query goes under the name
  // "question".
  const vemo_core::Kwargs inputs{
      {"context", vemo_core::List{std::move(context)}},
      {"question", std::move(query)},
      {"instruction", vemo_core::truthy(instruction) ? instruction : Value("")},
      {"rate", setting("rate", rate)},
      {"target_token", setting("target_token", target_token)},
      {"use_sentence_level_filter", setting("use_sentence_level_filter", use_sentence_level_filter)},
      {"use_context_level_filter", setting("use_context_level_filter", use_context_level_filter)},
      {"use_token_level_filter", setting("use_token_level_filter", use_token_level_filter)},
      {"rank_method", setting("rank_method", rank_method)},
  };
  // The host's token scorer runs here, on the event loop's thread: the call blocks the loop until it is done.
  const Dict result = compressor->compress_prompt(inputs);
  const Value* prompt = result.find(Value("compressed_prompt"));
  // A missing key and None both count as failure, but an empty text passes and is returned as the
  // result.
  if (prompt == nullptr || prompt->is_none()) throw vemo_core::ValueError("Failed to compress the context");
  if (!prompt->is_str()) {
    throw vemo_core::TypeError("The compressed prompt must be a text, got " + vemo_core::type_name(*prompt));
  }
  co_return prompt->as_str();
}

}  // namespace vemo_ruva::context_manipulator::compressor
