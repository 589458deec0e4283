/*
 * Holds its step by value in the coroutine frame; after any positive delay, an error outranks a
 * value.
 */
#include "vemo_inference/testing/scripted.hpp"

namespace vemo_inference::testing {

vemo_core::Task<vemo_core::Value> play(Scripted scripted) {
  if (scripted.delay.count() > 0) co_await vemo_core::sleep(scripted.delay);
  if (scripted.error) std::rethrow_exception(scripted.error);
  co_return std::move(scripted.value);
}

}  // namespace vemo_inference::testing
