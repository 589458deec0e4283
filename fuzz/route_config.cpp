// The router configuration readers: the input after its first byte is JSON text (first byte even) or YAML text
// (odd); it reads as a configuration value or is refused with one of the library's errors, and so does the router
// that value describes. Nothing is sent anywhere: CLIP models are a fixed in-process function, and an endpoint
// encoder is checked on a configuration without routes (a router built over routes embeds them through it), while
// those routes are checked under a CLIP encoder.
#include <cstdint>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"
#include "vemo_semantic_router/config.hpp"
#include "vemo_semantic_router/encoder.hpp"

#include "fuzz_check.hpp"

namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

void install_clip_model() {
  static const bool installed = [] {
    vemo_semantic_router::set_clip_factory([](const std::string&) {
      return [](const List& docs) {
        std::vector<vemo_semantic_router::Embedding> out;
        for (std::size_t i = 0; i < docs.size(); ++i) out.push_back({1.0, static_cast<double>(i % 7)});
        return out;
      };
    });
    return true;
  }();
  (void)installed;
}

void build_router(const Value& config) {
  try {
    VEMO_FUZZ_CHECK(vemo_semantic_router::router_from_config(config) != nullptr);
  } catch (const vemo_core::Error&) {
  }
}

bool has_endpoint_encoder(const Dict& config) {
  const Value* encoder = config.find("encoder");
  if (encoder == nullptr || !encoder->is_dict()) return false;
  const Value* type = encoder->as_dict().find("type");
  return type != nullptr && *type == Value("huggingface_endpoint");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  install_clip_model();
  const std::string_view text = vemo_fuzz::text_of(data + 1, size - 1);
  Value config;
  try {
    config = data[0] % 2 == 0 ? vemo_semantic_router::parse_json_config(text)
                              : vemo_semantic_router::parse_yaml_config(text);
  } catch (const vemo_core::Error&) {
    return 0;
  }
  if (!config.is_dict() || !has_endpoint_encoder(config.as_dict())) {
    build_router(config);
    return 0;
  }
  Dict without_routes = config.as_dict();
  without_routes.set("routes", Value());
  build_router(without_routes);
  Dict under_clip = config.as_dict();
  under_clip.set("encoder", Dict{{"type", "clip"}});
  build_router(under_clip);
  return 0;
}
