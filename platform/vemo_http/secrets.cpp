#include "vemo_http/secrets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "vemo_core/base64.hpp"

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

std::string_view trimmed(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" decoded; any other byte, a stray "%" included, kept.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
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
  static constexpr std::array<std::string_view, 7> NAMES = {"key", "api_key",   "token",   "access_token",
                                                            "sig", "signature", "password"};
  if (name.size() >= 6 && equals_lower(name.substr(0, 6), "x-amz-")) return true;
  return std::any_of(NAMES.begin(), NAMES.end(), [&](std::string_view secret) { return equals_lower(name, secret); });
}

bool is_secret_header(std::string_view name) noexcept {
  return holds_lower(name, "auth") || holds_lower(name, "key") || holds_lower(name, "token") ||
         holds_lower(name, "secret");
}

Secrets::Secrets(const Request& request) {
  for (const Header& header : request.headers) {
    if (!is_secret_header(header.name)) continue;
    const std::string_view value = trimmed(header.value);
    // Authorization values: "Bearer <token>", "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=<hex>"
    const std::size_t space = value.find_first_of(" \t");
    if (space == std::string_view::npos || !holds_lower(header.name, "auth")) {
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

  const std::string_view url = request.url;
  const std::size_t fragment = std::min(url.find('#'), url.size());
  if (const std::size_t query = url.find('?'); query < fragment) {
    for_each_item(url.substr(query + 1, fragment - query - 1), '&', [&](std::string_view name, std::string_view value) {
      if (!is_secret_parameter(percent_decoded(name))) return;
      const std::string decoded = percent_decoded(value);
      if (decoded.size() < SHORTEST_SECRET) return;
      add_form(std::string(value));
      add(decoded);
    });
  }

  // scheme://user:password@host...
  const std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos || slashes != url.find('/')) return;
  const std::size_t authority = slashes + 2;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return;
  const std::string_view user_info = url.substr(authority, at - authority);
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return;
  const std::string password = percent_decoded(user_info.substr(colon + 1));
  if (password.size() < SHORTEST_SECRET) return;
  add_form(std::string(user_info.substr(colon + 1)));
  add(password);
  // libcurl sends the user information as a Basic credential, which an echo shows as it is.
  add(vemo_core::base64_encode(percent_decoded(user_info.substr(0, colon)) + ":" + password));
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
