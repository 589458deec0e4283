// Router preset loader: the registry of named router presets, found by (router type, modality, preset name).
#pragma once

#include <array>
#include <string_view>

#include "vemo_core/kwargs.hpp"
#include "vemo_ruva/router/preset/aurelio/router_image_domain_specific.hpp"
#include "vemo_ruva/router/preset/lm_based/router_image_domain_specific.hpp"

namespace vemo_ruva::router::preset {

// A preset: named arguments in, the named arguments of a router's class operation out.
using PresetFunction = vemo_core::Kwargs (*)(const vemo_core::Kwargs&);

inline constexpr PresetFunction aurelio_domain_specific = &aurelio::get_router_image_domain_specific;
inline constexpr PresetFunction lm_based_domain_specific = &lm_based::get_router_image_domain_specific;

struct PresetEntry {
  std::string_view router_type;
  std::string_view modality;
  std::string_view preset_name;
  PresetFunction preset;
};

// Keys are compared exactly, letter case included.
inline constexpr std::array<PresetEntry, 2> PRESET_REGISTRY{{
    {"lm_based", "image", "domain_specific", lm_based_domain_specific},
    {"aurelio", "image", "domain_specific", aurelio_domain_specific},
}};

// Runs the preset registered under the key with `kwargs` and returns its mapping unchanged. An unregistered key is
// a `ValueError` "Preset not found for key: ('lm_based', 'image', 'generic')" with the `KeyError` of the lookup as
// its cause; the preset's own errors pass unchanged.
vemo_core::Kwargs get_preset(std::string_view router_type, std::string_view modality, std::string_view preset_name,
                             const vemo_core::Kwargs& kwargs = {});

}  // namespace vemo_ruva::router::preset
