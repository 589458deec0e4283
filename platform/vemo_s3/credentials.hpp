// AWS credentials and region, found the way the AWS SDKs' default chain finds them.
//
// Credentials, in this order, the first source that has them deciding:
// 1. the environment: `AWS_ACCESS_KEY_ID`, `AWS_SECRET_ACCESS_KEY` and optionally `AWS_SESSION_TOKEN`. A key id
//    without its secret ends the chain with an error; a secret without its key id is passed over;
// 2. the shared files for the profile `AWS_DEFAULT_PROFILE`, else `AWS_PROFILE`, else "default": the credentials file
//    (`AWS_SHARED_CREDENTIALS_FILE`, else ~/.aws/credentials; `[name]` sections), then the config file
//    (`AWS_CONFIG_FILE`, else ~/.aws/config; `[profile name]` sections, `[default]` for the default profile), each
//    with `aws_access_key_id`, `aws_secret_access_key` and optionally `aws_session_token`. A profile that the
//    environment names and neither file holds ends the chain with an error, rather than running on to a role the
//    host did not ask for;
// 3. a container's credentials endpoint, when `AWS_CONTAINER_CREDENTIALS_RELATIVE_URI` (on 169.254.170.2) or
//    `AWS_CONTAINER_CREDENTIALS_FULL_URI` is set, with the token of `AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE` or
//    `AWS_CONTAINER_AUTHORIZATION_TOKEN` sent as it stands in `Authorization`. A configured endpoint that fails (its
//    reply unreadable, or credentials in it holding control characters) ends the chain with its error;
// 4. the instance metadata service, IMDSv2 (a session token first), at `AWS_EC2_METADATA_SERVICE_ENDPOINT` (else
//    http://169.254.169.254), unless `AWS_EC2_METADATA_DISABLED` is "true". A service that does not answer, or
//    answers with what cannot be used (a session token or credentials holding control characters), has none.
// The region: `AWS_REGION`, `AWS_DEFAULT_REGION`, the profile's `region` (config file, then credentials file), else
// "us-east-1".
//
// Everything is read anew at every call; nothing is cached. The endpoints are asked with one-second time-outs, no
// retries, no redirects and no proxy (credentials must not pass through one). Blocks the calling thread. No secret
// (key, token, file content, endpoint reply) ever reaches an error message.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vemo_s3 {

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};  // empty: none
  std::string expiration{};     // as an endpoint gave it (ISO 8601); empty for long-term keys
};

// The key pair (and token) from the environment; nullopt when the key id is unset or empty, an `OSError` "Partial
// credentials found in the environment, missing: AWS_SECRET_ACCESS_KEY" when only the secret is.
std::optional<Credentials> credentials_from_environment();

// The settings of one profile, keys lower-cased, from each shared file; `found` when either file has the section.
struct Profile {
  std::string name{};
  bool found = false;
  std::map<std::string, std::string> credentials_file{};
  std::map<std::string, std::string> config_file{};
};

// The profile `AWS_DEFAULT_PROFILE` or `AWS_PROFILE` names, else "default", from the shared files (a missing or
// unreadable file is empty).
Profile current_profile();

// The sections of a shared file: "[name]" headers, "key = value" or "key: value" lines (the key ends at the first
// "=" or ":"); "#" and ";" start a comment only at the start of a line, and indented lines (the nested settings of a
// key) are skipped. Sections of one name merge; a later key wins.
std::map<std::string, std::map<std::string, std::string>> parse_shared_file(std::string_view text);

// The container credentials endpoint of the environment; nullopt when none is set. A `ValueError` for a full URI
// that is neither https nor plain http to a loopback address, 169.254.170.2, 169.254.170.23 or fd00:ec2::23.
std::optional<std::string> container_credentials_url();

// Credentials from the container endpoint; nullopt when none is configured, an `OSError` when it fails.
std::optional<Credentials> credentials_from_container();

// Credentials of the instance's role; nullopt when the metadata service is disabled or does not answer with them.
std::optional<Credentials> credentials_from_instance_metadata();

// The whole chain. `OSError` "Unable to locate credentials" when no source has them; the failure of a configured
// source that ends the chain passes on.
Credentials default_credentials();

// The region by the order above (not checked: the S3 client checks what it puts into a host name).
std::string default_region();

}  // namespace vemo_s3
