// Keeping the machine's AWS setup out of a test.
#pragma once

#include "vemo_testing/scoped_env.hpp"

namespace vemo_testing {

// Clears every setting that the AWS default chain reads (keys, profile, region, container endpoint), points the
// shared files at paths that do not exist and disables instance metadata, so that no test reads the machine's
// ~/.aws or reaches 169.254.169.254. A test then sets what it needs.
void isolate_aws(ScopedEnv& env);

}  // namespace vemo_testing
