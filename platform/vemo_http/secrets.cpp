#include "vemo_http/secrets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "vemo_core/base64.hpp"
#include "vemo_http/url.hpp"

namespace vemo_http {

namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_lower(std::string_view text, std::string_view lower_text) noexcept {
  return text.size() == lower_text.size() &&
         std::equal(text.begin(), text.end(), lower_text.begin(), [](char a, char b) { return lower(a) == b; });
}

bool holds_lower(std::string_view text, std::string_view lower_text) noexcept {
  return std::search(text.begin(), text.end(), lower_text.begin(), lower_text.end(),
                     [](char a, char b) { return lower(a) == b; }) != text.end();
}

bool is_prefix_lower(std::string_view text, std::string_view lower_prefix) noexcept {
  return text.size() >= lower_prefix.size() && equals_lower(text.substr(0, lower_prefix.size()), lower_prefix);
}

std::string_view trimmed(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `each(name, value)` for the "name=value" items of `text` between `separator`s (an item without "=" is a
// name with an empty value).
template <typename Each>
void for_each_item(std::string_view text, char separator, Each each) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    const std::string_view item = text.substr(0, end);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      each(item, std::string_view());
    } else {
      each(item.substr(0, equals), item.substr(equals + 1));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

}  // namespace

bool is_secret_parameter(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 11> NAMES = {
      "key",      "api_key",       "apikey", "token",     "access_token", "refresh_token",
      "id_token", "client_secret", "sig",    "signature", "password"};
  // The signed URLs of S3 and of Cloud Storage: credential, signature, security token (and dates) alike.
  static constexpr std::array<std::string_view, 2> PREFIXES = {"x-amz-", "x-goog-"};
  const auto is = [&](std::string_view secret) { return equals_lower(name, secret); };
  const auto starts = [&](std::string_view prefix) { return is_prefix_lower(name, prefix); };
  return std::any_of(NAMES.begin(), NAMES.end(), is) || std::any_of(PREFIXES.begin(), PREFIXES.end(), starts);
}

bool is_secret_header(std::string_view name) noexcept {
  return holds_lower(name, "auth") || holds_lower(name, "key") || holds_lower(name, "token") ||
         holds_lower(name, "secret");
}

Secrets::Secrets(const Request& request) {
  for (const Header& header : request.headers) {
    if (!is_secret_header(header.name)) continue;
    const std::string_view value = trimmed(header.value);
    // Authorization values: "Bearer <token>", "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=<hex>";
    // any other header's value is one secret, spaces and all ("X-Auth-Token: <token> v2").
    const bool authorization =
        equals_lower(header.name, "authorization") || equals_lower(header.name, "proxy-authorization");
    const std::size_t space = value.find_first_of(" \t");
    if (!authorization || space == std::string_view::npos) {
      add(value);
      continue;
    }
    const std::string_view credential = trimmed(value.substr(space));
    // The scheme alone does not make a short credential long enough to be masked.
    if (credential.size() < SHORTEST_SECRET) continue;
    add(value);
    add(credential);
    for_each_item(credential, ',', [&](std::string_view name, std::string_view item) {
      if (is_secret_parameter(trimmed(name))) add(trimmed(item));
    });
  }

  const UrlParts url = url_parts(request.url);
  for (const UrlQueryItem& item : url.query_items) {
    if (is_secret_parameter(url_decode(item.name))) add_sent(item.value);
  }
  if (!url.user_info) return;
  // libcurl sends the user information as a Basic credential, which an echo shows as it is; a user name without a
  // password is sent as "user:", and is then the secret itself (a token in the place of a user name).
  const std::string user = url_decode(url.user_info->user);
  if (!url.user_info->password) {
    if (add_sent(url.user_info->user)) add(vemo_core::base64_encode(user + ":"));
  } else if (add_sent(*url.user_info->password)) {
    add(vemo_core::base64_encode(user + ":" + url_decode(*url.user_info->password)));
  }
}

bool Secrets::add_sent(std::string_view sent) {
  const std::string decoded = url_decode(sent);
  if (decoded.size() < SHORTEST_SECRET) return false;
  add_form(std::string(sent));
  add(decoded);
  // Encoded once more, as a reply that quotes the request inside a URL of its own shows it: with every byte
  // encoded, or with only each "%" (the rest left as sent).
  add_form(url_encode(sent));
  std::string percent_again;
  for (const char c : sent) {
    if (c == '%') {
      percent_again += "%25";
    } else {
      percent_again += c;
    }
  }
  add_form(std::move(percent_again));
  return true;
}

void Secrets::add(std::string_view secret) {
  if (secret.size() < SHORTEST_SECRET) return;
  add_form(std::string(secret));
  add_form(url_encode(secret));
}

void Secrets::add_form(std::string form) {
  if (form.empty() || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) return;
  forms_.push_back(std::move(form));
}

std::string Secrets::mask(std::string_view text) const {
  if (forms_.empty()) return std::string(text);
  std::vector<bool> covered(text.size(), false);
  bool any = false;
  for (const std::string& form : forms_) {
    for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                covered.begin() + static_cast<std::ptrdiff_t>(at + form.size()), true);
      any = true;
    }
  }
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!covered[i]) {
      out += text[i];
    } else if (i == 0 || !covered[i - 1]) {
      out += "***";
    }
  }
  return out;
}

std::string mask_secrets(std::string_view text, const Request& request) { return Secrets(request).mask(text); }

}  // namespace vemo_http
