/*
 * Resolves a preset by scanning the registry for an entry whose three key parts all match, then
 * calls it with the caller's arguments; control reaches the lookup error only when no entry
 * matched.
 */
#include "vemo_ruva/router/preset/preset_loader.hpp"

#include <exception>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_ruva::router::preset {

vemo_core::Kwargs get_preset(std::string_view router_type, std::string_view modality, std::string_view preset_name,
                             const vemo_core::Kwargs& kwargs) {
  for (const PresetEntry& entry : PRESET_REGISTRY) {
    if (entry.router_type == router_type && entry.modality == modality && entry.preset_name == preset_name) {
      return entry.preset(kwargs);
    }
  }
  const vemo_core::Tuple key{router_type, modality, preset_name};
  // Throwing inside the try makes the `KeyError` the exception being handled, which
  // `std::throw_with_nested` needs to attach it as the cause.
  try {
    throw vemo_core::KeyError(vemo_core::Value(key));
  } catch (const vemo_core::KeyError&) {
    std::throw_with_nested(vemo_core::ValueError("Preset not found for key: " + vemo_core::repr(key)));
  }
}

}  // namespace vemo_ruva::router::preset
