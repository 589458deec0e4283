// Our client of the OpenAI API, as far as the library uses it: audio transcriptions.
//
// Made from an API key alone, like the official SDKs: the service address is `OPENAI_BASE_URL` when that is set
// (it includes the version, "http://127.0.0.1:8080/v1"), else the public API. The key travels only in the
// "Authorization: Bearer" header and never reaches a message. Calls block the calling thread; nothing is retried.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_openai {

inline constexpr std::string_view DEFAULT_BASE_URL = "https://api.openai.com/v1";

// A file sent as one part of a multipart form.
struct FileUpload {
  std::string filename{};
  std::string content{};
  std::string content_type{};
};

struct TranscriptionCreateParams {
  std::string model{};
  FileUpload file{};
  // Sent only when set.
  std::optional<std::string> language{};
  std::optional<std::string> prompt{};
  // "json", "text", "srt", "verbose_json" or "vtt". Word and segment timestamps come only with "verbose_json"
  // and the model "whisper-1".
  std::string response_format = "json";
  double temperature = 0;
  // "segment" and/or "word"; each is one "timestamp_granularities[]" field.
  std::vector<std::string> timestamp_granularities{};
};

struct ClientSettings {
  // Unset: `OPENAI_BASE_URL` when set and not empty, else `DEFAULT_BASE_URL`.
  std::optional<std::string> base_url{};
  // The whole request, upload included.
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

class OpenAI {
 public:
  explicit OpenAI(std::string api_key, ClientSettings settings = {});

  // POST {base}/audio/transcriptions as multipart/form-data. The reply's JSON ("json", "verbose_json") as a value,
  // other formats as their text. An HTTP error status is an `OSError` "OpenAI API answered 401 Unauthorized:
  // <the service's type and message>" with `vemo_http::HttpStatusError` as its cause; a JSON reply that does not
  // parse is a `JSONDecodeError`; transport failures are vemo_http's `OSError` kinds.
  vemo_core::Value create_transcription(const TranscriptionCreateParams& params) const;

  // Without a trailing "/".
  const std::string& base_url() const noexcept { return base_url_; }

  // `text` with the secrets this client sends (its key) masked as "***": for a caller that quotes a reply, which a
  // server or proxy may fill with an echo of the request, in a log line or an error text.
  std::string mask(std::string_view text) const;

 private:
  std::string api_key_;
  std::string base_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vemo_openai
