// The image helpers: the source readers that turn an image source into image bytes and a file name, the GPS
// metadata of a photo, and the cleaning and joining of captions.
//
// The readers are forgiving: a source of the wrong kind, one that cannot be read, and data that libmagic does not
// type as "image/..." end in a debug line on the logger "vemo_ruva.multimodal_manager.image_to_text.utils" and
// nothing, so that the dispatcher `get_image_binary` can try the next one. Only the dispatcher raises, and the S3
// reader when no AWS credentials work.
//
// Log lines show a bytes source as "<N bytes>", and an http(s) URL without its user information, query and
// fragment, which may sign it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"

namespace vemo_http {
class Session;
}
namespace vemo_image {
struct Image;
}

namespace vemo_ruva::multimodal_manager::image_to_text {

// A text (a file path, base64 text, a URL or an S3 address) or raw image bytes.
using ImageSource = std::variant<std::string, vemo_core::Bytes>;

// Image bytes and the image's file name.
struct ImageBinary {
  std::string bytes{};
  std::string filename{};
};

// The module logger.
const vemo_core::LoggerPtr& image_utils_logger();

// Whether libmagic types the bytes as "image/...". Never raises.
bool is_binary_data_image(std::string_view image_binary_data);

// The decoded bytes of strict standard base64 text, when they are an image. Never raises.
std::optional<std::string> get_image_from_base64(const ImageSource& image_source);

// The bytes of the file named by the source, used as a path as it stands, when they are an image. Never raises.
std::optional<std::string> get_image_from_file_path(const ImageSource& image_source);

// One GET of an http or https URL with a total time-out of `timeout` and no size cap; the body when the status is
// 200 and the body is an image. A given session is used and stays usable; without one a session of the call's own
// is used. Raises nothing but a cancellation.
vemo_core::Task<std::optional<std::string>> get_image_from_url(ImageSource image_source,
                                                               std::chrono::seconds timeout = std::chrono::seconds(30),
                                                               vemo_http::Session* session = nullptr);

// One object from S3, addressed "s3://bucket/key" or by a URL whose host ends in ".amazonaws.com" (the bucket
// being the host's first label; a host that names its region, "s3.<region>." or "s3-<region>.", is read in that
// region, any other in the default chain's, and a bucket elsewhere by the region S3 names). Tries the default
// credentials (the AWS default chain of vemo_s3/credentials.hpp), then the key pair of the environment, then the key
// pair with the session token; the first attempt that reads the object decides. A `ValueError` "AWS credentials not
// found or invalid. ..." when no attempt reads it. Blocks the calling thread.
std::optional<std::string> get_image_from_s3(const ImageSource& image_source);

// The dispatcher: raw image bytes, then the file, base64, URL (30 s, a session of its own) and S3 readers, in this
// order; the first that gives an image decides the file name. A `ValueError` "Unsupported image format" when none
// does; the S3 reader's credentials error passes through.
vemo_core::Task<ImageBinary> get_image_binary(ImageSource image_source);

// The GPS position that the image's EXIF data records, as signed decimal degrees under "latitude" and
// "longitude" (either may be missing). Never raises: a failure ends the reading with a debug line "Failed to
// extract image metadata: ..." and gives what was read before it.
vemo_core::Dict get_image_metadata(std::string_view image_binary);

// The image (pixels from `vemo_image::decode_image`, or filled by the host) written in `image_format` ("PNG"; the
// name goes to the encoder unchanged), as standard base64 text.
// The encoder's `ValueError` for a format it does not write passes through.
std::string encode_image_to_base64(const vemo_image::Image& image, std::string_view image_format = "PNG");

// The texts trimmed of Unicode white space, without the empty ones and without repeats (exact comparison), in the
// order of their first occurrence.
std::vector<std::string> get_unique_non_empty_strings(const std::vector<std::string>& texts);

// The texts joined by "\n", as they are.
std::string combine_strings(const std::vector<std::string>& texts);

}  // namespace vemo_ruva::multimodal_manager::image_to_text
