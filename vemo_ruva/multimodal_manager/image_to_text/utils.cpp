/*
 * Turns an image source into image bytes and a file name by trying one reader after another, and
 * holds the helpers for GPS metadata, base64 output and caption texts. Each reader gets bytes in
 * its own way and then asks `is_binary_data_image` whether they count, so a readable source with
 * other content is passed over like an unreadable one. The dispatcher runs the S3 reader last,
 * because that one can throw and would end the chain. Readers report through the shared module
 * logger, and sources go through `shown` before they are logged.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/utils.hpp"

#include <exception>
#include <set>
#include <string>

#include "vemo_http/http.hpp"
#include "vemo_image/image.hpp"
#include "vemo_mime/mime.hpp"
#include "vemo_s3/s3.hpp"
#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_text_constant.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text {

using vemo_core::Task;
using vemo_core::Value;

namespace {

// Held without a leading dot; the S3 reader adds the dot before it compares, so that the domain
// must begin at a label boundary.
constexpr std::string_view AWS_SERVICE_DOMAIN = "amazonaws.com";
constexpr std::string_view CREDENTIALS_MESSAGE =
    "AWS credentials not found or invalid. Please ensure valid credentials are available through environment "
    "variables (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN) or default credential providers.";

// Gives the characters of either kind of source, so that bytes spelling a path or base64 text are
// read like a text. The reference points into `source` and is valid as long as that object is.
const std::string& source_text(const ImageSource& source) {
  if (const auto* text = std::get_if<std::string>(&source)) return *text;
  return std::get<vemo_core::Bytes>(source).data;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// How a source appears in a log line: bytes by their size (an image in a log line helps nobody), and an http(s)
// URL without what may sign it.
Value shown(const ImageSource& source) {
  if (const auto* bytes = std::get_if<vemo_core::Bytes>(&source)) {
    std::string text = "<";  // appended: g++ 12 -O3 warns falsely (-Wrestrict) on "<" + std::string
    text += std::to_string(bytes->size());
    text += " bytes>";
    return Value(std::move(text));
  }
  const std::string& text = std::get<std::string>(source);
  if (starts_with_ignoring_case(text, "http://") || starts_with_ignoring_case(text, "https://")) {
    return Value(vemo_http::redacted_url(text));
  }
  return Value(text);
}

// The parts of a URL as a generic URL splitter gives them: the network location after "//", and the path up to
// the query or fragment.
struct SplitUrl {
  std::string netloc;
  std::string path;
};

SplitUrl split_url(std::string_view url) {
  std::string_view rest = url;
  // What stands before the first colon is dropped only if it has the form of a scheme: a letter,
  // then letters, digits, "+", "-" or ".". In "/tmp/a:b" it is "/tmp/a", so the text stays whole.
  // The test for `colon > 0` also guards `scheme[0]`.
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    auto scheme_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.';
    };
    const std::string_view scheme = rest.substr(0, colon);
    const bool alpha_start = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
    bool valid = alpha_start;
    for (const char c : scheme) valid = valid && scheme_char(c);
    if (valid) rest.remove_prefix(colon + 1);
  }
  SplitUrl split;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    split.netloc = std::string(rest.substr(0, end));
    // With no delimiter the location takes everything. The rest is then emptied by hand, since
    // `substr` with `npos` as its start would throw.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // One kind of bracket without the other cannot enclose an IPv6 address. The S3 reader catches
    // this error and gives nothing.
    const bool open = split.netloc.find('[') != std::string::npos;
    const bool close = split.netloc.find(']') != std::string::npos;
    if (open != close) throw vemo_core::ValueError("Invalid IPv6 URL");
  }
  split.path = std::string(rest.substr(0, rest.find_first_of("?#")));
  return split;
}

// A path ending in "/" gives an empty name, as "/img/" does; a path without a slash is the name
// itself.
std::string last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Removes the whole run of slashes, so "//2024/cat.png" and "/2024/cat.png" give the same key.
std::string without_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

// One S3 attempt: whether it read the object, and the object when it is an image.
struct Attempt {
  // Kept apart from `image` because the caller stops at the first object read, even when it is no
  // image; a failed read makes it try other credentials.
  bool read = false;
  std::optional<std::string> image;
};

// `region` empty: the default chain's.
Attempt try_s3(std::optional<vemo_s3::Credentials> credentials, const std::string& region, const std::string& bucket,
               const std::string& key) {
  try {
    const vemo_s3::S3Client client(vemo_s3::ClientSettings{.credentials = std::move(credentials), .region = region});
    std::string object = client.get_object(bucket, key);
    Attempt attempt{.read = true, .image = std::nullopt};
    // The check sees a view of `object` and is finished before the string is moved out.
    if (is_binary_data_image(object)) attempt.image = std::move(object);
    return attempt;
  } catch (const std::exception&) {
    // Bad credentials, a network failure and a missing key all end here as "not read", so the
    // caller cannot tell them apart and goes on to its next attempt.
    return {};
  }
}

// An unset variable and an empty one give the same result. The null test is needed because a
// `std::string` must not be built from a null pointer.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

const vemo_core::LoggerPtr& image_utils_logger() {
  static const vemo_core::LoggerPtr logger =
      vemo_core::LoggerManager().get_logger("vemo_ruva.multimodal_manager.image_to_text.utils");
  return logger;
}

bool is_binary_data_image(std::string_view image_binary_data) {
  // Another type is thrown as an error inside the `try`, so that it and a failure of the detection
  // itself share one debug line and one `false`.
  try {
    const std::string type = vemo_mime::mime_type_of(image_binary_data);
    // `rfind` with start 0 tests the beginning of the type alone, so "image/" further along does
    // not count.
    if (type.rfind("image/", 0) == 0) return true;
    throw vemo_core::ValueError("Not an image file. Detected MIME type: " + type);
  } catch (const std::exception& e) {
    image_utils_logger()->debug("The provided binary data is not a valid image file with error: %s",
                                vemo_core::message_text(e));
    return false;
  }
}

std::optional<std::string> get_image_from_base64(const ImageSource& image_source) {
  try {
    image_utils_logger()->debug("Attempting to decode base64 encoded image string");
    // The text is decoded as it stands, so a "data:" prefix or a line break is not stripped and
    // makes the decoding fail.
    std::string bytes = vemo_core::base64_decode(source_text(image_source));
    if (is_binary_data_image(bytes)) return bytes;
    return std::nullopt;
  } catch (const std::exception& e) {
    image_utils_logger()->debug("The provided image source is not a valid base64 encoded image string with error: %s",
                                vemo_core::message_text(e));
    return std::nullopt;
  }
}

std::optional<std::string> get_image_from_file_path(const ImageSource& image_source) {
  try {
    image_utils_logger()->debug("Attempting to read image file from file path: %s", shown(image_source));
    // Reading regular files alone keeps a FIFO from blocking and an endless device such as
    // /dev/zero from being read.
    std::string bytes = vemo_core::read_regular_file(source_text(image_source));
    if (is_binary_data_image(bytes)) return bytes;
    return std::nullopt;
  } catch (const std::exception& e) {
    image_utils_logger()->debug("The provided image source is not a valid image file path with error: %s",
                                vemo_core::message_text(e));
    return std::nullopt;
  }
}

// The source is taken by value so that the coroutine owns it while suspended. `session` is a plain
// pointer, so a session passed in must outlive the task.
Task<std::optional<std::string>> get_image_from_url(ImageSource image_source, std::chrono::seconds timeout,
                                                    vemo_http::Session* session) {
  image_utils_logger()->debug("Attempting to download image from URL: %s", shown(image_source));
  std::string failure;
  try {
    if (std::holds_alternative<vemo_core::Bytes>(image_source)) {
      throw vemo_core::ValueError("A bytes source is not a URL");
    }
    // The session of the call's own, if any, is closed when the call ends, on every path.
    std::optional<vemo_http::Session> own;
    // `own` is filled only when no session was given; otherwise it stays empty and the caller's
    // session is left open.
    vemo_http::Session& used = session != nullptr ? *session : own.emplace();
    vemo_http::Request request;
    request.url = std::get<std::string>(image_source);
    request.timeout = timeout;
    // Replaces the client's default cap, which would make a larger image fail.
    request.max_response_bytes = vemo_http::UNLIMITED_RESPONSE_BYTES;
    const vemo_http::Response response = co_await used.send_async(std::move(request));
    // Other success codes, such as 204, count as failures too.
    if (response.status != 200) {
      image_utils_logger()->debug("Failed to download image with response status code: %s", response.status);
      co_return std::nullopt;
    }
    if (is_binary_data_image(response.body)) co_return response.body;
    image_utils_logger()->debug("Downloaded content is not a valid image");
    co_return std::nullopt;
  } catch (const std::exception& e) {
    // A cancellation must leave before the general handling below. Swallowed, it would look like
    // "not an image", and the dispatcher would go on to the S3 reader in a task that was meant to
    // stop.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    failure = vemo_core::message_text(e);
  }
  image_utils_logger()->debug("The provided image source is not a valid URL with error: %s", failure);
  co_return std::nullopt;
}

// Works in two stages with different outcomes. While the address is taken apart, a failure means
// "not an S3 source" and gives nothing. Once bucket and key are known, up to three reads follow,
// and if none of them succeeds the credentials error is thrown.
std::optional<std::string> get_image_from_s3(const ImageSource& image_source) {
  std::string bucket;
  std::string key;
  std::string region;  // the one the address names, if any; else S3 names it when asked
  try {
    image_utils_logger()->debug("Attempting to download image from S3 URL: %s", shown(image_source));
    if (std::holds_alternative<vemo_core::Bytes>(image_source)) {
      throw vemo_core::TypeError("A bytes source is not an S3 address");
    }
    const std::string& source = std::get<std::string>(image_source);
    const SplitUrl split = split_url(source);
    if (source.rfind("s3://", 0) == 0) {
      bucket = split.netloc;
    } else {
      std::string suffix = ".";  // appended: g++ 12 -O3 warns falsely (-Wrestrict) on "." + std::string
      suffix += AWS_SERVICE_DOMAIN;
      // The size is tested first, because the subtraction in the comparison would wrap around for
      // a shorter location. The end must match exactly, so a location with a port such as ":443"
      // is refused.
      if (split.netloc.size() < suffix.size() ||
          split.netloc.compare(split.netloc.size() - suffix.size(), suffix.size(), suffix) != 0) {
        image_utils_logger()->debug("Not a valid S3 URL: %s", shown(image_source));
        return std::nullopt;
      }
      // The bucket ends at the first dot: "photos.s3.amazonaws.com" gives "photos".
      bucket = split.netloc.substr(0, split.netloc.find('.'));
      region = vemo_s3::region_of_host(split.netloc).value_or("");
    }
    key = without_leading_slashes(split.path);
  } catch (const std::exception& e) {
    image_utils_logger()->debug("Failed to get image from S3 with error: %s", vemo_core::message_text(e));
    return std::nullopt;
  }

  // An object that was read but is no image leaves here with an empty result, and no further
  // credentials are tried.
  if (Attempt attempt = try_s3(std::nullopt, region, bucket, key); attempt.read) return std::move(attempt.image);
  image_utils_logger()->debug("Failed to connect with default credentials");
  const std::string access_key_id = environment("AWS_ACCESS_KEY_ID");
  const std::string secret_access_key = environment("AWS_SECRET_ACCESS_KEY");
  const std::string session_token = environment("AWS_SESSION_TOKEN");
  // Both halves of the key pair are required; a session token alone starts no attempt.
  if (!access_key_id.empty() && !secret_access_key.empty()) {
    Attempt attempt = try_s3(vemo_s3::Credentials{access_key_id, secret_access_key, ""}, region, bucket, key);
    if (attempt.read) return std::move(attempt.image);
    image_utils_logger()->debug("Failed to connect with access key and secret key");
    // Reached only after the pair without the token has failed, so temporary credentials from the
    // environment may cost an extra request.
    if (!session_token.empty()) {
      attempt = try_s3(vemo_s3::Credentials{access_key_id, secret_access_key, session_token}, region, bucket, key);
      if (attempt.read) return std::move(attempt.image);
      image_utils_logger()->debug("Failed to connect with session token");
    }
  }
  // Built once, so that the log line and the thrown error carry the same text.
  const vemo_core::ValueError error{std::string(CREDENTIALS_MESSAGE)};
  image_utils_logger()->error("AWS credentials error: %s", vemo_core::message_text(error));
  throw error;
}

Task<ImageBinary> get_image_binary(ImageSource image_source) {
  const auto& logger = image_utils_logger();
  logger->debug("Getting image binary data from source: %s", shown(image_source));
  // Bytes that are no image are not given up here: they go on to the readers below, where they may
  // still spell a file path or base64 text.
  if (const auto* bytes = std::get_if<vemo_core::Bytes>(&image_source);
      bytes != nullptr && is_binary_data_image(bytes->data)) {
    logger->debug("Image source is valid binary data");
    co_return ImageBinary{bytes->data, std::string(ImageToTextConstants::NOT_GIVEN)};
  }
  if (auto image = get_image_from_file_path(image_source)) {
    logger->debug("Image source is a valid image file path: %s", shown(image_source));
    co_return ImageBinary{std::move(*image), last_component(source_text(image_source))};
  }
  if (auto image = get_image_from_base64(image_source)) {
    logger->debug("Image source is a valid base64 encoded image string");
    co_return ImageBinary{std::move(*image), std::string(ImageToTextConstants::NOT_GIVEN)};
  }
  if (auto image = co_await get_image_from_url(image_source)) {
    logger->debug("Image source is a valid image URL: %s", shown(image_source));
    // The name comes from the path alone, so "/img/cat.png?size=large" gives "cat.png".
    co_return ImageBinary{std::move(*image), last_component(split_url(source_text(image_source)).path)};
  }
  // Called without `co_await`, so the thread is held during the S3 attempts. The "Unsupported
  // image format" error below is reached when the source is no S3 address or its object is no
  // image.
  if (auto image = get_image_from_s3(image_source)) {
    logger->debug("Image source is a valid S3 URL: %s", shown(image_source));
    co_return ImageBinary{std::move(*image),
                          last_component(without_leading_slashes(split_url(source_text(image_source)).path))};
  }
  logger->debug("Failed to get image binary data from source: %s", shown(image_source));
  throw vemo_core::ValueError("Unsupported image format");
}

namespace {

// Degrees, minutes and seconds become one number: 52, 12 and 36 give 52 + 12/60 + 36/3600 = 52.21.
// The sign is applied by the caller.
double degrees_of(const vemo_image::ExifEntry& entry) {
  const auto parts = entry.rationals();
  if (parts.size() != 3) throw vemo_core::ValueError("a GPS coordinate must hold three rationals");
  double values[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // Throws before the division, so a zero denominator ends the reading and no infinity is
    // stored.
    if (parts[i].second == 0) throw vemo_core::ValueError("float division by zero");
    values[i] = parts[i].first / parts[i].second;
  }
  return (values[0] + (values[1] / 60.0)) + (values[2] / 3600.0);
}

}  // namespace

vemo_core::Dict get_image_metadata(std::string_view image_binary) {
  // Declared outside the `try`, so that a coordinate stored before a failure is still returned.
  vemo_core::Dict result;
  try {
    const vemo_image::OpenedImage opened = vemo_image::open_image(image_binary);
    if (!opened.exif || opened.exif->empty()) return result;
    const vemo_image::Exif exif = vemo_image::read_exif(*opened.exif);
    if (exif.entry_count == 0 || !exif.gps) return result;
    const auto& gps = *exif.gps;
    // A reference that is no text (or another letter) leaves the coordinate positive.
    auto store = [&](std::uint16_t value_tag, std::uint16_t ref_tag, std::string_view negative, const char* key) {
      // Without either the value or its reference the coordinate is left out silently; this is no
      // failure and writes no log line.
      const auto value = gps.find(value_tag);
      const auto ref = gps.find(ref_tag);
      if (value == gps.end() || ref == gps.end()) return;
      double degrees = degrees_of(value->second);
      if (ref->second.text() == std::optional<std::string>(negative)) degrees = -degrees;
      result.set(Value(key), Value(degrees));
    };
    // The order matters on failure: a broken longitude leaves the latitude in the result, while a
    // broken latitude throws before the longitude is looked at.
    store(vemo_image::GPS_LATITUDE, vemo_image::GPS_LATITUDE_REF, "S", "latitude");
    store(vemo_image::GPS_LONGITUDE, vemo_image::GPS_LONGITUDE_REF, "W", "longitude");
  } catch (const std::exception& e) {
    image_utils_logger()->debug("Failed to extract image metadata: %s", vemo_core::message_text(e));
  }
  return result;
}

std::string encode_image_to_base64(const vemo_image::Image& image, std::string_view image_format) {
  return vemo_core::base64_encode(vemo_image::encode_image(image, image_format));
}

std::vector<std::string> get_unique_non_empty_strings(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  // `std::less<>` lets the set be searched with a view, without building a string for each lookup.
  std::set<std::string, std::less<>> seen;
  for (const std::string& text : texts) {
    // The view points into `text`, which outlives this round of the loop; the set and the result
    // each store a copy.
    const std::string_view trimmed = vemo_core::strip(text);
    if (trimmed.empty() || seen.contains(trimmed)) continue;
    seen.emplace(trimmed);
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::string combine_strings(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Tests the index and not whether `joined` is empty, so an empty first text still gets its
    // separator: {"", "a"} gives "\na".
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text
