#include "vemo_core/retry.hpp"

#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {

RetryConfig::RetryConfig(int max_retries, double timeout) : max_retries(max_retries), timeout(timeout) {
  if (max_retries < 0) {
    throw ValueError("max_retries must be at least 0, got " + std::to_string(max_retries));
  }
  // Written so that NaN fails too: a time-out that is no number cannot be honoured.
  if (!(timeout >= 0)) {
    throw ValueError("timeout must be at least 0 seconds, got " + float_text(timeout));
  }
}

}  // namespace vemo_core
