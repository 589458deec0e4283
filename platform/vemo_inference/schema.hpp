// The values that travel between components and language models: message roles, attachments, chat messages, LM
// results and model ids. Each is an `Object`, so it can ride inside a `Value` (a preset's mapping, a message list).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_inference {

// A text enumeration: `Value(MessageRole::USER)` is the text "user"; `enum_from_text<MessageRole>("x")` raises the
// `ValueError` "'x' is not a valid MessageRole".
enum class MessageRole { USER, ASSISTANT, SYSTEM };
const vemo_core::TextEnumInfo& text_enum_info(MessageRole);

// A piece of multimodal content: bytes with their MIME type, or a link the model fetches itself (a video page,
// for instance), which the library never downloads.
class Attachment : public vemo_core::Object {
 public:
  // The MIME type is `mime_type` when given, else what the leading bytes say ("application/octet-stream" when
  // they say nothing known).
  static std::shared_ptr<Attachment> from_bytes(vemo_core::Bytes data, std::string filename = {},
                                                std::optional<std::string> mime_type = std::nullopt);
  // The MIME type is `mime_type` when given, else the one of the path's extension, else empty (unknown).
  static std::shared_ptr<Attachment> from_url(std::string url, std::optional<std::string> mime_type = std::nullopt);
  // Reads the whole file: `FileNotFoundError` when there is no regular file at `path`, `OSError` when it cannot be
  // read. The MIME type comes from the bytes, then from the extension.
  static std::shared_ptr<Attachment> from_path(const std::filesystem::path& path);

  bool is_url() const noexcept { return url_.has_value(); }
  // Empty for a link.
  const vemo_core::Bytes& data() const noexcept { return data_; }
  const std::optional<std::string>& url() const noexcept { return url_; }
  const std::string& filename() const noexcept { return filename_; }
  // Empty when a link's type is unknown.
  const std::string& mime_type() const noexcept { return mime_type_; }

  std::string type_name() const override { return "Attachment"; }
  // Attachment(filename='a.png', mime_type='image/png', size=3) or Attachment(url='https://host/v', mime_type='')
  // (a link without its query, which may hold a signature).
  std::string repr() const override;
  vemo_core::Value get_attr(std::string_view name) const override;
  bool equals(const vemo_core::Object& other) const override;
  std::size_t hash() const override;

 private:
  Attachment(vemo_core::Bytes data, std::optional<std::string> url, std::string filename, std::string mime_type)
      : data_(std::move(data)),
        url_(std::move(url)),
        filename_(std::move(filename)),
        mime_type_(std::move(mime_type)) {}

  vemo_core::Bytes data_;
  std::optional<std::string> url_;
  std::string filename_;
  std::string mime_type_;
};

using AttachmentPtr = std::shared_ptr<Attachment>;

// The MIME type that the leading bytes of `data` announce (images, audio, video, PDF), or empty.
std::string sniff_mime_type(std::string_view data);
// The MIME type of a file name's extension ("clip.MP3" → "audio/mpeg"), or empty.
std::string mime_type_of_name(std::string_view name);

// A chat message. Its contents are texts, bytes and attachments, in order; it does not change once made.
class Message : public vemo_core::Object {
 public:
  // A `ValueError` naming the kind when a content is neither a text, bytes nor an `Attachment`.
  Message(MessageRole role, vemo_core::List contents, vemo_core::Dict metadata = vemo_core::Dict());

  static std::shared_ptr<Message> system(std::string text);
  static std::shared_ptr<Message> user(vemo_core::List parts);

  MessageRole role() const noexcept { return role_; }
  const vemo_core::List& contents() const noexcept { return contents_; }
  const vemo_core::Dict& metadata() const noexcept { return metadata_; }

  std::string type_name() const override { return "Message"; }
  // Message(role='user', contents=['Hello'], metadata={}); also the text form.
  std::string repr() const override;
  vemo_core::Value get_attr(std::string_view name) const override;
  bool equals(const vemo_core::Object& other) const override;
  std::size_t hash() const override;

 private:
  MessageRole role_;
  vemo_core::List contents_;
  vemo_core::Dict metadata_;
};

using MessagePtr = std::shared_ptr<Message>;
using Messages = std::vector<MessagePtr>;

// What an LM invoker gives back: the reply text and, when structured output was asked for, the reply as an instance
// of the response record type (a `Record`), or as a mapping. Nothing checks the kinds: test doubles hand out odd
// shapes on purpose, and the components that read results handle them.
class LMOutput : public vemo_core::Object {
 public:
  explicit LMOutput(std::string text = {}, vemo_core::Value structured_output = vemo_core::Value())
      : text(std::move(text)), structured_output(std::move(structured_output)) {}

  std::string text;
  vemo_core::Value structured_output;

  std::string type_name() const override { return "LMOutput"; }
  // LMOutput(text='...', structured_output=None); also the text form.
  std::string repr() const override;
  // `text`, `structured_output`, and `response` (the text, under the name older results used).
  vemo_core::Value get_attr(std::string_view name) const override;
  bool equals(const vemo_core::Object& other) const override;
  std::size_t hash() const override;
};

using LMOutputPtr = std::shared_ptr<LMOutput>;

// The providers that `build_lm_invoker` knows.
enum class ModelProvider { GOOGLE, ANTHROPIC };
const vemo_core::TextEnumInfo& text_enum_info(ModelProvider);

// "provider/model", such as "google/gemini-2.5-flash". The model name is everything after the first "/".
class ModelId : public vemo_core::Object {
 public:
  ModelId(ModelProvider provider, std::string name);
  // A `ValueError` for a text without a provider or a model name, or with a provider not among `ModelProvider`.
  static ModelId from_string(std::string_view text);

  ModelProvider provider() const noexcept { return provider_; }
  const std::string& name() const noexcept { return name_; }
  // "google/gemini-2.5-flash"
  std::string to_string() const;

  std::string type_name() const override { return "ModelId"; }
  // ModelId('google/gemini-2.5-flash'); the text form is to_string().
  std::string repr() const override;
  std::string str() const override { return to_string(); }
  vemo_core::Value get_attr(std::string_view name) const override;
  bool equals(const vemo_core::Object& other) const override;
  std::size_t hash() const override;

 private:
  ModelProvider provider_;
  std::string name_;
};

}  // namespace vemo_inference
