/*
 * Leaves the AWS default chain with nothing to find, by changing variables through the caller's
 * `ScopedEnv`.
 */
#include "vemo_testing/aws_env.hpp"

namespace vemo_testing {

void isolate_aws(ScopedEnv& env) {
  for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                           "AWS_DEFAULT_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION",
                           "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI",
                           "AWS_CONTAINER_AUTHORIZATION_TOKEN", "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
                           "AWS_EC2_METADATA_SERVICE_ENDPOINT", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3"}) {
    env.set(name, std::nullopt);
  }
  // Clearing these two would not be enough: without them an AWS SDK falls back to the files under
  // the home directory, so they must name paths that are absent.
  env.set("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/vemo-testing/aws/credentials");
  env.set("AWS_CONFIG_FILE", "/nonexistent/vemo-testing/aws/config");
  env.set("AWS_EC2_METADATA_DISABLED", "true");
}

}  // namespace vemo_testing
