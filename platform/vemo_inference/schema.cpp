/*
 * Builds, compares and displays the objects passed to and from language models. An attachment
 * enters through one of three factories: from_path reads a file and hands it to from_bytes, which
 * settles a MIME type by signature and then by extension, while from_url looks only at the text of
 * the link. A message checks its contents before it exists, and a model id matches its provider
 * against the enum's table of texts. The objects share no mutable state; the statics here are
 * constant tables.
 */
#include "vemo_inference/schema.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <utility>

#include "vemo_http/http.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_inference {

using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Object;
using vemo_core::Value;

// The argument's type selects the table and its value is ignored. Both arrays follow the order of
// the enumerators, so a new role needs an entry at its own position in each.
const vemo_core::TextEnumInfo& text_enum_info(MessageRole) {
  static constexpr std::array<std::string_view, 3> names{"USER", "ASSISTANT", "SYSTEM"};
  static constexpr std::array<std::string_view, 3> values{"user", "assistant", "system"};
  static const vemo_core::TextEnumInfo info{"MessageRole", names, values};
  return info;
}

// from_string casts an index into values straight to ModelProvider, so index 0 must stay GOOGLE
// and index 1 ANTHROPIC.
const vemo_core::TextEnumInfo& text_enum_info(ModelProvider) {
  static constexpr std::array<std::string_view, 2> names{"GOOGLE", "ANTHROPIC"};
  static constexpr std::array<std::string_view, 2> values{"google", "anthropic"};
  static const vemo_core::TextEnumInfo info{"ModelProvider", names, values};
  return info;
}

// ---------------------------------------------------------------------------------------------------------------
// MIME types

namespace {

bool starts_with_at(std::string_view data, std::size_t offset, std::string_view magic) {
  // The length test comes first because substr throws when the offset lies past the end. An
  // 11-byte input thus simply fails to match WEBP at offset 8, which needs 12 bytes.
  return data.size() >= offset + magic.size() && data.substr(offset, magic.size()) == magic;
}

}  // namespace

// The first matching row wins, so row order decides between overlapping signatures. Bytes 00 00 00
// 20 followed by "ftypM4A " stop at the M4A row with audio/mp4, whereas "ftypisom" passes it and
// reaches the ftyp row, giving video/mp4.
std::string sniff_mime_type(std::string_view data) {
  struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view mime_type;
  };
  // RIFF and ftyp containers are told apart by the tag that follows, so they come before their shorter kin.
  static constexpr std::array<Signature, 16> signatures{{
      {0, "\x89PNG\r\n\x1a\n", "image/png"},
      {0, "\xff\xd8\xff", "image/jpeg"},
      {0, "GIF87a", "image/gif"},
      {0, "GIF89a", "image/gif"},
      {8, "WEBP", "image/webp"},
      {8, "WAVE", "audio/wav"},
      {0, "%PDF-", "application/pdf"},
      {0, "fLaC", "audio/flac"},
      {0, "OggS", "audio/ogg"},
      {0, "ID3", "audio/mpeg"},
      {0, "\xff\xfb", "audio/mpeg"},
      {0, "\xff\xf3", "audio/mpeg"},
      {8, "M4A ", "audio/mp4"},
      {8, "heic", "image/heic"},
      {4, "ftyp", "video/mp4"},
      {0, "\x1a\x45\xdf\xa3", "video/webm"},
  }};
  for (const Signature& s : signatures) {
    if (!starts_with_at(data, s.offset, s.magic)) continue;
    // RIFF files carry their kind at offset 8; make sure the RIFF header is there too.
    if (s.offset == 8 && (s.magic == "WEBP" || s.magic == "WAVE") && !starts_with_at(data, 0, "RIFF")) continue;
    // The M4A and heic tags count only right after ftyp at offset 4; without this test, a text
    // whose ninth to twelfth characters are "heic" would be taken for an image.
    if (s.offset == 8 && !(s.magic == "WEBP" || s.magic == "WAVE") && !starts_with_at(data, 4, "ftyp")) continue;
    return std::string(s.mime_type);
  }
  return {};
}

std::string mime_type_of_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> by_extension{{
      {"png", "image/png"},    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},  {"heic", "image/heic"}, {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},    {"flac", "audio/flac"}, {"ogg", "audio/ogg"},       {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},    {"opus", "audio/ogg"},  {"mp4", "video/mp4"},       {"mov", "video/quicktime"},
      {"webm", "video/webm"},  {"mpeg", "video/mpeg"}, {"avi", "video/x-msvideo"}, {"txt", "text/plain"},
      {"md", "text/markdown"}, {"csv", "text/csv"},    {"html", "text/html"},      {"json", "application/json"},
  }};
  // The text after the last dot decides: "clip.MP3" is lowered to mp3 and gives audio/mpeg, while
  // "a.tar.gz" leaves gz, which has no row and gives an empty result.
  const std::size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a directory, as in "v1.mp4/readme", so the
  // name has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (const auto& [ext, mime] : by_extension) {
    if (ext == extension) return std::string(mime);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Attachment

std::shared_ptr<Attachment> Attachment::from_bytes(Bytes data, std::string filename,
                                                   std::optional<std::string> mime_type) {
  // A given type wins without a look at the bytes. A given but empty one skips the sniffing and
  // still falls through to the name and then the default, so an attachment made here never has an
  // empty type.
  std::string type = mime_type ? std::move(*mime_type) : sniff_mime_type(data.data);
  if (type.empty()) type = mime_type_of_name(filename);
  if (type.empty()) type = "application/octet-stream";
  return std::shared_ptr<Attachment>(
      new Attachment(std::move(data), std::nullopt, std::move(filename), std::move(type)));
}

std::shared_ptr<Attachment> Attachment::from_url(std::string url, std::optional<std::string> mime_type) {
  std::string type;
  if (mime_type) {
    type = std::move(*mime_type);
  } else {
    // The query and fragment are cut first, since they may hold dots and slashes of their own:
    // "/clip.MP4?sig=a.b" must be read as "/clip.MP4". The view points into url, which is moved
    // only after the type is settled.
    const std::string_view path = std::string_view(url).substr(0, url.find_first_of("?#"));
    const std::size_t scheme = path.find("://");
    // Only the path names a file: "https://example.com" has no extension, whatever its host says.
    const std::size_t slash = path.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (slash != std::string_view::npos) type = mime_type_of_name(path.substr(slash));
  }
  return std::shared_ptr<Attachment>(new Attachment(Bytes(), std::move(url), std::string(), std::move(type)));
}

std::shared_ptr<Attachment> Attachment::from_path(const std::filesystem::path& path) {
  std::error_code ec;
  // With ec the check returns false instead of throwing when the path cannot be examined, so that
  // case, a missing file and a directory all end in FileNotFoundError.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw vemo_core::FileNotFoundError("No such file: " + vemo_core::quote_text(path.string()));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw vemo_core::OSError("Cannot read file: " + vemo_core::quote_text(path.string()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw vemo_core::OSError("Cannot read file: " + vemo_core::quote_text(path.string()));
  // The type is settled before the bytes are moved away below. If neither source knows it, nullopt
  // is passed on and from_bytes ends at application/octet-stream.
  std::string type = sniff_mime_type(bytes);
  if (type.empty()) type = mime_type_of_name(path.filename().string());
  return from_bytes(Bytes(std::move(bytes)), path.filename().string(),
                    type.empty() ? std::nullopt : std::optional<std::string>(std::move(type)));
}

std::string Attachment::repr() const {
  std::string out = "Attachment(";
  if (url_) {
    out += "url=" + vemo_core::quote_text(vemo_http::redacted_url(*url_));
  } else {
    if (!filename_.empty()) out += "filename=" + vemo_core::quote_text(filename_) + ", ";
    out += "size=" + std::to_string(data_.size());
  }
  out += ", mime_type=" + vemo_core::quote_text(mime_type_) + ")";
  return out;
}

Value Attachment::get_attr(std::string_view name) const {
  if (name == "data") return data_;
  if (name == "url") return Value(url_);
  if (name == "filename") return filename_;
  if (name == "mime_type") return mime_type_;
  throw_no_attribute(name);
}

bool Attachment::equals(const Object& other) const {
  const auto* o = dynamic_cast<const Attachment*>(&other);
  return o != nullptr && o->data_ == data_ && o->url_ == url_ && o->filename_ == filename_ &&
         o->mime_type_ == mime_type_;
}

// Leaves out filename_, which equals compares: equal attachments still hash alike, and two that
// differ only in name merely collide. The shifts keep equal texts in different fields from
// cancelling out under XOR.
std::size_t Attachment::hash() const {
  return std::hash<std::string>{}(data_.data) ^ (std::hash<std::string>{}(url_.value_or("")) << 1) ^
         (std::hash<std::string>{}(mime_type_) << 2);
}

// ---------------------------------------------------------------------------------------------------------------
// Message

namespace {

// Runs in the constructor's initializer list, so a message with a number, None or a nested list
// among its contents never comes to exist. An empty list passes.
List checked_contents(List contents) {
  for (const Value& item : contents) {
    if (!item.is_str() && !item.is_bytes() && !item.is<Attachment>()) {
      throw vemo_core::ValueError("Message contents must be texts, bytes or attachments, not " +
                                  vemo_core::type_name(item));
    }
  }
  return contents;
}

}  // namespace

Message::Message(MessageRole role, List contents, Dict metadata)
    : role_(role), contents_(checked_contents(std::move(contents))), metadata_(std::move(metadata)) {}

std::shared_ptr<Message> Message::system(std::string text) {
  return std::make_shared<Message>(MessageRole::SYSTEM, List{Value(std::move(text))});
}

std::shared_ptr<Message> Message::user(List parts) {
  return std::make_shared<Message>(MessageRole::USER, std::move(parts));
}

std::string Message::repr() const {
  return "Message(role=" + vemo_core::repr(Value(role_)) + ", contents=" + vemo_core::repr(contents_) +
         ", metadata=" + vemo_core::repr(metadata_) + ")";
}

Value Message::get_attr(std::string_view name) const {
  if (name == "role") return Value(role_);
  if (name == "contents") return contents_;
  if (name == "metadata") return metadata_;
  throw_no_attribute(name);
}

bool Message::equals(const Object& other) const {
  const auto* o = dynamic_cast<const Message*>(&other);
  return o != nullptr && o->role_ == role_ && Value(o->contents_) == Value(contents_) &&
         Value(o->metadata_) == Value(metadata_);
}

std::size_t Message::hash() const { throw vemo_core::TypeError("unhashable type: 'Message'"); }

// ---------------------------------------------------------------------------------------------------------------
// LMOutput

std::string LMOutput::repr() const {
  return "LMOutput(text=" + vemo_core::quote_text(text) + ", structured_output=" + vemo_core::repr(structured_output) +
         ")";
}

Value LMOutput::get_attr(std::string_view name) const {
  if (name == "text" || name == "response") return text;
  if (name == "structured_output") return structured_output;
  throw_no_attribute(name);
}

bool LMOutput::equals(const Object& other) const {
  const auto* o = dynamic_cast<const LMOutput*>(&other);
  return o != nullptr && o->text == text && o->structured_output == structured_output;
}

// Both fields are public and may change after construction, so a hash taken from them could go
// stale; asking for one raises.
std::size_t LMOutput::hash() const { throw vemo_core::TypeError("unhashable type: 'LMOutput'"); }

// ---------------------------------------------------------------------------------------------------------------
// ModelId

ModelId::ModelId(ModelProvider provider, std::string name) : provider_(provider), name_(std::move(name)) {
  // Reads name_, since the parameter has just been moved from. from_string also constructs through
  // here, so both ways of making an id share this check.
  if (vemo_core::is_blank(name_)) throw vemo_core::ValueError("A model id needs a model name.");
}

ModelId ModelId::from_string(std::string_view text) {
  const std::size_t slash = text.find('/');
  // Rejects a text with no slash, nothing before it or nothing after it: in "google/" the slash is
  // at 6 and the size is 7.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) {
    throw vemo_core::ValueError("Invalid model id " + vemo_core::quote_text(text) +
                                ": expected 'provider/model', such as 'google/gemini-2.5-flash'.");
  }
  const std::string_view provider = text.substr(0, slash);
  const vemo_core::TextEnumInfo& info = text_enum_info(ModelProvider{});
  for (std::size_t i = 0; i < info.values.size(); ++i) {
    // The comparison is exact, so "Google" finds no row. Only the first slash splits, so
    // "google/tunedModels/mine" keeps "tunedModels/mine" as its name.
    if (info.values[i] == provider) return ModelId(static_cast<ModelProvider>(i), std::string(text.substr(slash + 1)));
  }
  throw vemo_core::ValueError("Unsupported model provider " + vemo_core::quote_text(provider) + " in model id " +
                              vemo_core::quote_text(text) + "; the providers are 'google' and 'anthropic'.");
}

std::string ModelId::to_string() const { return std::string(vemo_core::enum_text(provider_)) + "/" + name_; }

std::string ModelId::repr() const { return "ModelId(" + vemo_core::quote_text(to_string()) + ")"; }

Value ModelId::get_attr(std::string_view name) const {
  if (name == "provider") return Value(provider_);
  if (name == "name") return name_;
  throw_no_attribute(name);
}

bool ModelId::equals(const Object& other) const {
  const auto* o = dynamic_cast<const ModelId*>(&other);
  return o != nullptr && o->provider_ == provider_ && o->name_ == name_;
}

std::size_t ModelId::hash() const { return std::hash<std::string>{}(to_string()); }

}  // namespace vemo_inference
