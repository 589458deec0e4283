// The image-to-text schema package; it publishes `Caption`.
#pragma once

#include "vemo_ruva/multimodal_manager/image_to_text/schema/caption.hpp"  // Caption
