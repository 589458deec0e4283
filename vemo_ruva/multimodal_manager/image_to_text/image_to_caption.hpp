// The image-to-caption package. It publishes `LMBasedImageToCaption`; `BaseImageToCaption`
// (image_to_caption/image_to_caption.hpp) and the presets (image_to_caption/preset_image_to_caption.hpp) are reached
// through their own modules.
#pragma once

// LMBasedImageToCaption
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/lm_based_image_to_caption.hpp"
