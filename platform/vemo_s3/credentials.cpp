#include "vemo_s3/credentials.hpp"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"

namespace vemo_s3 {

namespace {

constexpr std::string_view CONTAINER_HOST = "http://169.254.170.2";
constexpr std::string_view METADATA_ENDPOINT = "http://169.254.169.254";
constexpr std::chrono::seconds ENDPOINT_TIMEOUT{1};
constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string home_directory() {
  if (std::string home = environment("HOME"); !home.empty()) return home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

// A path from the environment or the default under ~/.aws; a leading "~/" is the home directory, as the SDKs read it.
std::string shared_file_path(const char* variable, std::string_view default_name) {
  std::string path = environment(variable);
  if (path.empty()) return home_directory() + "/.aws/" + std::string(default_name);
  if (path == "~" || path.rfind("~/", 0) == 0) path = home_directory() + path.substr(1);
  return path;
}

// The profile the host names: `AWS_DEFAULT_PROFILE` before `AWS_PROFILE`, as the Python SDK reads them; empty when
// neither is set.
std::string profile_from_environment() {
  std::string name = environment("AWS_DEFAULT_PROFILE");
  return name.empty() ? environment("AWS_PROFILE") : name;
}

// A missing or unreadable file counts as empty, as it does for the SDKs.
std::map<std::string, std::map<std::string, std::string>> read_shared_file(const std::string& path) {
  try {
    return parse_shared_file(vemo_core::read_regular_file(path));
  } catch (const vemo_core::Error&) {
    return {};
  }
}

// One request to a credentials endpoint: short, direct and never redirected.
vemo_http::Response ask_endpoint(vemo_http::Method method, std::string url, vemo_http::Headers headers) {
  vemo_http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeout = ENDPOINT_TIMEOUT;
  request.connect_timeout = ENDPOINT_TIMEOUT;
  request.follow_redirects = false;
  request.proxy = "";
  request.max_response_bytes = MAX_REPLY_BYTES;
  return vemo_http::send(request);
}

// A value that no header can carry and no credential holds: C0 controls and DEL.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The text of a reply field, or the empty text when it is absent or no text.
std::string field(const vemo_core::Dict& reply, const char* name) {
  const vemo_core::Value* value = reply.find(vemo_core::Value(name));
  return value != nullptr && value->is_str() ? value->as_str() : std::string();
}

// Credentials from an endpoint's JSON reply; `what` names the endpoint in errors, which quote no more of the reply
// than its code, masked with the `secrets` of the request (a proxy may have filled the code with an echo of it).
Credentials credentials_from_reply(const std::string& body, std::string_view what, const vemo_http::Secrets& secrets) {
  vemo_core::Value reply;
  try {
    reply = vemo_core::parse_json(body);
  } catch (const vemo_core::Error&) {
    throw vemo_core::OSError(std::string(what) + " answered with no JSON object");
  }
  if (!reply.is_dict()) throw vemo_core::OSError(std::string(what) + " answered with no JSON object");
  const vemo_core::Dict& fields = reply.as_dict();
  if (const std::string code = field(fields, "Code"); !code.empty() && code != "Success") {
    throw vemo_core::OSError(std::string(what) + " answered with code " + secrets.mask(code));
  }
  Credentials credentials{field(fields, "AccessKeyId"), field(fields, "SecretAccessKey"), field(fields, "Token"),
                          field(fields, "Expiration")};
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty()) {
    throw vemo_core::OSError(std::string(what) + " answered without AccessKeyId or SecretAccessKey");
  }
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string&>{"AccessKeyId", credentials.access_key_id},
        {"SecretAccessKey", credentials.secret_access_key},
        {"Token", credentials.session_token}}) {
    if (has_control_character(value)) {
      throw vemo_core::OSError(std::string(what) + " answered with a control character in " + name);
    }
  }
  return credentials;
}

// The host of an absolute URL, without user information, port or IPv6 brackets.
std::string host_of(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.substr(0, 1) == "[") return std::string(authority.substr(1, authority.find(']') - 1));
  return std::string(authority.substr(0, authority.find(':')));
}

// Plain http carries the token in the clear: only to this machine or to the link-local addresses of AWS's
// container agents. Addresses are compared as addresses, so "fd00:ec2:0::23" is fd00:ec2::23.
bool plain_http_allowed(const std::string& host) {
  if (ascii_lower(host) == "localhost") return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
    return v4[0] == 127 || host == "169.254.170.2" || host == "169.254.170.23";
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
  unsigned char loopback[16] = {};
  loopback[15] = 1;
  unsigned char agent[16];
  inet_pton(AF_INET6, "fd00:ec2::23", agent);
  return std::memcmp(v6, loopback, 16) == 0 || std::memcmp(v6, agent, 16) == 0;
}

}  // namespace

std::optional<Credentials> credentials_from_environment() {
  Credentials credentials{environment("AWS_ACCESS_KEY_ID"), environment("AWS_SECRET_ACCESS_KEY"),
                          environment("AWS_SESSION_TOKEN"), ""};
  if (credentials.access_key_id.empty()) return std::nullopt;
  // A key id whose secret is missing is a setup mistake, not a cue to sign with some profile's keys instead.
  if (credentials.secret_access_key.empty()) {
    throw vemo_core::OSError("Partial credentials found in the environment, missing: AWS_SECRET_ACCESS_KEY");
  }
  return credentials;
}

std::map<std::string, std::map<std::string, std::string>> parse_shared_file(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::map<std::string, std::string>* section = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      section = close == std::string_view::npos ? nullptr : &sections[std::string(trim(line.substr(1, close - 1)))];
      continue;
    }
    // An indented line belongs to the nested settings of the key above it ("s3 =" and its sub-keys).
    if (section == nullptr || raw.front() == ' ' || raw.front() == '\t') continue;
    // The key ends at the first "=" or ":", whichever comes first; the rest, "#" and ";" included, is the value.
    const std::size_t delimiter = line.find_first_of("=:");
    if (delimiter == std::string_view::npos) continue;
    (*section)[ascii_lower(trim(line.substr(0, delimiter)))] = std::string(trim(line.substr(delimiter + 1)));
  }
  return sections;
}

Profile current_profile() {
  Profile profile;
  profile.name = profile_from_environment();
  if (profile.name.empty()) profile.name = "default";
  const auto credentials = read_shared_file(shared_file_path("AWS_SHARED_CREDENTIALS_FILE", "credentials"));
  if (const auto section = credentials.find(profile.name); section != credentials.end()) {
    profile.found = true;
    profile.credentials_file = section->second;
  }
  // The config file names profiles "[profile work]"; the default profile may also stand as "[default]".
  const auto config = read_shared_file(shared_file_path("AWS_CONFIG_FILE", "config"));
  for (const auto& [header, settings] : config) {
    std::string_view name = header;
    if (name.rfind("profile", 0) == 0 && name.size() > 7 && (name[7] == ' ' || name[7] == '\t')) {
      name = trim(name.substr(7));
    } else if (name != "default") {
      continue;
    }
    if (name != profile.name) continue;
    profile.found = true;
    for (const auto& [key, value] : settings) profile.config_file[key] = value;
  }
  return profile;
}

std::optional<std::string> container_credentials_url() {
  if (const std::string relative = environment("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !relative.empty()) {
    return std::string(CONTAINER_HOST) + relative;
  }
  const std::string full = environment("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (full.empty()) return std::nullopt;
  const std::string scheme = ascii_lower(full.substr(0, full.find("://")));
  if (scheme == "https" || (scheme == "http" && plain_http_allowed(host_of(full)))) return full;
  throw vemo_core::ValueError(
      "AWS_CONTAINER_CREDENTIALS_FULL_URI must be https, or http to a loopback or container "
      "agent address: " +
      vemo_http::redacted_url(full));
}

std::optional<Credentials> credentials_from_container() {
  const std::optional<std::string> url = container_credentials_url();
  if (!url) return std::nullopt;
  std::string token;
  if (const std::string file = environment("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
    try {
      token = vemo_core::read_regular_file(file);
    } catch (const vemo_core::Error&) {
      throw vemo_core::OSError("The container authorization token file cannot be read");
    }
  } else {
    token = environment("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  vemo_http::Headers headers{{"Accept", "application/json"}};
  if (!token.empty()) headers.push_back({"Authorization", token});
  const vemo_http::Response response = ask_endpoint(vemo_http::Method::Get, *url, std::move(headers));
  if (response.status != 200) {
    throw vemo_core::OSError("The container credentials endpoint answered " + std::to_string(response.status) +
                             " for url: " + vemo_http::redacted_url(*url));
  }
  vemo_http::Secrets secrets;
  secrets.add(token);
  return credentials_from_reply(response.body, "The container credentials endpoint", secrets);
}

std::optional<Credentials> credentials_from_instance_metadata() {
  if (ascii_lower(environment("AWS_EC2_METADATA_DISABLED")) == "true") return std::nullopt;
  std::string endpoint = environment("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (endpoint.empty()) endpoint = METADATA_ENDPOINT;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  try {
    // A PUT without a body still says so: a server cannot tell where a body of unknown length ends.
    const vemo_http::Response session =
        ask_endpoint(vemo_http::Method::Put, endpoint + "/latest/api/token",
                     {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}, {"Content-Length", "0"}});
    // A token that no header can carry is no token: the service is as good as absent.
    if (session.status != 200 || session.body.empty() || has_control_character(session.body)) return std::nullopt;
    const vemo_http::Headers with_token{{"X-aws-ec2-metadata-token", session.body}};
    const std::string roles_url = endpoint + "/latest/meta-data/iam/security-credentials/";
    const vemo_http::Response roles = ask_endpoint(vemo_http::Method::Get, roles_url, with_token);
    if (roles.status != 200) return std::nullopt;
    const std::string_view role = trim(std::string_view(roles.body).substr(0, roles.body.find('\n')));
    if (role.empty()) return std::nullopt;
    const vemo_http::Response reply =
        ask_endpoint(vemo_http::Method::Get, roles_url + vemo_http::url_encode(role), with_token);
    if (reply.status != 200) return std::nullopt;
    vemo_http::Secrets secrets;
    secrets.add(session.body);
    return credentials_from_reply(reply.body, "The instance metadata service", secrets);
  } catch (const vemo_core::OSError&) {
    return std::nullopt;  // off EC2 the service is simply not there
  }
}

Credentials default_credentials() {
  if (auto credentials = credentials_from_environment()) return *std::move(credentials);
  const Profile profile = current_profile();
  for (const auto* settings : {&profile.credentials_file, &profile.config_file}) {
    const auto key_id = settings->find("aws_access_key_id");
    const auto secret = settings->find("aws_secret_access_key");
    if (key_id == settings->end() || secret == settings->end() || key_id->second.empty() || secret->second.empty()) {
      continue;
    }
    const auto token = settings->find("aws_session_token");
    return Credentials{key_id->second, secret->second, token != settings->end() ? token->second : "", ""};
  }
  if (!profile.found && !profile_from_environment().empty()) {
    throw vemo_core::OSError("The config profile (" + profile.name + ") could not be found");
  }
  if (auto credentials = credentials_from_container()) return *std::move(credentials);
  if (auto credentials = credentials_from_instance_metadata()) return *std::move(credentials);
  throw vemo_core::OSError("Unable to locate credentials");
}

std::string default_region() {
  for (const char* variable : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (std::string region = environment(variable); !region.empty()) return region;
  }
  const Profile profile = current_profile();
  for (const auto* settings : {&profile.config_file, &profile.credentials_file}) {
    if (const auto region = settings->find("region"); region != settings->end() && !region->second.empty()) {
      return region->second;
    }
  }
  return "us-east-1";
}

}  // namespace vemo_s3
