#include "vemo_googletrans/translator.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "vemo_http/http.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"

namespace vemo_googletrans {

using vemo_core::Task;
using vemo_core::Value;

namespace {

// A longer GET URL goes as a POST. 2000 bytes is a length that every server and proxy on the way takes; past its
// own limit Google's front end refuses the request (414 URI Too Long).
constexpr std::size_t LONGEST_GET_URL = 2000;

[[noreturn]] void unexpected_shape() {
  throw vemo_core::ValueError("The translation service sent a reply of an unexpected shape.");
}

// The reply reads [[["Bonjour ", "Hello ", ...], ["le monde", "world", ...]], null, "en", ...]: segments first, then
// the detected source language at index 2. An empty text gives no segment list at all.
Translated read_reply(const Value& reply, Translated translated) {
  if (!reply.is_list() || reply.as_list().empty()) unexpected_shape();
  const vemo_core::List& parts = reply.as_list();
  if (!parts[0].is_none()) {
    if (!parts[0].is_list()) unexpected_shape();
    for (const Value& segment : parts[0].as_list()) {
      if (!segment.is_list() || segment.as_list().empty()) unexpected_shape();
      const Value& piece = segment.as_list()[0];
      if (piece.is_none()) continue;  // transliteration rows carry no translated text
      if (!piece.is_str()) unexpected_shape();
      translated.text += piece.as_str();
    }
  }
  if (translated.src == "auto" && parts.size() > 2 && parts[2].is_str()) translated.src = parts[2].as_str();
  return translated;
}

}  // namespace

Translated read_translation_reply(std::string_view body, Translated request) {
  return read_reply(vemo_core::parse_json(body), std::move(request));
}

Task<Translated> Translator::translate(std::string text, std::string dest, std::optional<std::string> src) const {
  Translated translated;
  translated.src = src.value_or("auto");
  translated.dest = dest;
  translated.origin = text;

  const std::string endpoint = base_url + "/translate_a/single";
  std::vector<vemo_http::QueryParam> params{
      {"client", "gtx"}, {"sl", translated.src}, {"tl", std::move(dest)}, {"dt", "t"}, {"q", text}};
  vemo_http::Request request;
  request.url = vemo_http::build_url(endpoint, params);
  if (request.url.size() > LONGEST_GET_URL) {
    // The endpoint also takes the text as a form field of a POST, the other parameters staying in the query.
    params.pop_back();
    request.method = vemo_http::Method::Post;
    request.url = vemo_http::build_url(endpoint, params);
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded;charset=UTF-8"});
    request.body = "q=" + vemo_http::url_encode(text);
  }
  request.timeout = timeout;
  const vemo_http::Response response = co_await vemo_http::send_async(std::move(request));
  response.raise_for_status();
  co_return read_reply(vemo_core::parse_json(response.body), std::move(translated));
}

}  // namespace vemo_googletrans
