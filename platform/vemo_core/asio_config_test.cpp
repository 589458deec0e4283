// One Asio configuration for every unit: otherwise the linker keeps one of two bodies of Asio's inline allocation
// functions, and memory that one unit's body allocates is freed by the other's.
#include <cstdlib>

#include <gtest/gtest.h>

#include "vemo_core/async.hpp"

namespace vemo_core::asio_config {

bool aligned_alloc_when_asio_comes_first();

namespace {

TEST(AsioConfiguration, IsTheSameWhetherOrNotAStandardHeaderComesFirst) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  constexpr bool here = true;
#else
  constexpr bool here = false;
#endif
  EXPECT_EQ(aligned_alloc_when_asio_comes_first(), here);
}

}  // namespace
}  // namespace vemo_core::asio_config
