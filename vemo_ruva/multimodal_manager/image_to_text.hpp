// The image-to-text package. It publishes, in this order: `Caption`, `encode_image_to_base64`, `get_image_binary`,
// `get_image_from_base64`, `get_image_from_file_path`, `get_image_from_s3`, `get_image_from_url`,
// `get_image_metadata`.
#pragma once

#include "vemo_ruva/multimodal_manager/image_to_text/schema/caption.hpp"  // Caption
#include "vemo_ruva/multimodal_manager/image_to_text/utils.hpp"  // encode_image_to_base64 ... get_image_metadata
