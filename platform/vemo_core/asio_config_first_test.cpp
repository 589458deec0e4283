// Includes the coroutine header before any standard header, as a host's unit may: the Asio configuration it sees
// must be that of the rest of the program (asio_config_test.cpp compares).
#include "vemo_core/async.hpp"

namespace vemo_core::asio_config {

bool aligned_alloc_when_asio_comes_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  return true;
#else
  return false;
#endif
}

}  // namespace vemo_core::asio_config
