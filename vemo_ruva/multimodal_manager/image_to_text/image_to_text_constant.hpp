// The named constants of the image family: the placeholder text for what a caller did not give, the file-name
// prompt variable, and the keys and defaults of caption requests.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemo_ruva::multimodal_manager::image_to_text {

struct ImageToTextConstants {
  ImageToTextConstants() = delete;

  // What a text field of a caption request holds when the caller gave nothing, and the file name of an image
  // source that has none (raw bytes, base64 text).
  static constexpr std::string_view NOT_GIVEN = "Not given";
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view NO_IMAGE_FILENAME = "no_image_filename";
};

struct CaptionConstants {
  CaptionConstants() = delete;

  static constexpr std::string_view CAPTION_DEFAULT_JSON_KEY = "captions";
  static constexpr std::string_view DOMAIN_KNOWLEDGE = "domain_knowledge";
  static constexpr std::string_view NUMBER_OF_CAPTIONS = "number_of_captions";
  static constexpr std::string_view IMAGE_ONE_LINER = "image_one_liner";
  static constexpr std::string_view IMAGE_DESCRIPTION = "image_description";
  static constexpr std::string_view IMAGE_METADATA = "image_metadata";
  static constexpr std::int64_t DEFAULT_NUMBER_OF_CAPTIONS = 5;
};

}  // namespace vemo_ruva::multimodal_manager::image_to_text
