// Test helper: a service-account key made up for tests, whose token endpoint is a local server.
#pragma once

#include <string>

#include "vemo_core/value.hpp"

namespace vemo_google_cloud::testing {

// The contents of a key file: a fresh 2048-bit RSA key (made once per process), "client_email"
// "tester@project.iam.gserviceaccount.com", "private_key_id" "key-1" and `token_uri`.
vemo_core::Dict service_account_info(const std::string& token_uri);

// The public half of that key in PEM form, for checking signatures.
std::string service_account_public_key();

}  // namespace vemo_google_cloud::testing
