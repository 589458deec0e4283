// A client of the Google Translate web endpoint that free web clients use (translate_a/single with client=gtx): no
// key, one GET per text (a POST with the text in a form body when the URL would grow past 2000 bytes), the reply a
// nested JSON array whose first element holds the translated segments. The endpoint is undocumented: Google may
// change or close it without notice.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"

namespace vemo_googletrans {

inline constexpr std::string_view DEFAULT_BASE_URL = "https://translate.googleapis.com";
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30000};

struct Translated {
  std::string text;    // the translated segments joined in order
  std::string src;     // the source language, as given or as the service detected it
  std::string dest;    // the target language, as given
  std::string origin;  // the text that was sent
};

// Stateless between calls: overlapping translations each use their own connection.
class Translator {
 public:
  explicit Translator(std::string base_url = std::string(DEFAULT_BASE_URL),
                      std::chrono::milliseconds timeout = DEFAULT_TIMEOUT)
      : base_url(std::move(base_url)), timeout(timeout) {}

  // Where the endpoint lives (scheme, host and port, no trailing "/"), and the limit of each request.
  std::string base_url;
  std::chrono::milliseconds timeout;

  // Translates `text` into `dest`, from `src` or, without one, from the language the service detects ("auto"). The
  // codes go to the service as given. An error status is vemo_http's `HttpStatusError`, a failed transfer its
  // `OSError` kinds, a body that is not JSON `JSONDecodeError`, and JSON of another shape `ValueError` "The
  // translation service sent a reply of an unexpected shape.".
  vemo_core::Task<Translated> translate(std::string text, std::string dest = "en",
                                        std::optional<std::string> src = std::nullopt) const;
};

// The reply body of one request read into `request` (whose `src`, `dest` and `origin` are set and whose `text` is
// empty): `JSONDecodeError` for a body that is not JSON, the unexpected-shape `ValueError` for other JSON.
Translated read_translation_reply(std::string_view body, Translated request);

}  // namespace vemo_googletrans
