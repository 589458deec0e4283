#include "vemo_core/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vemo_core {
namespace {

// The kernel's transparent huge page setting: "always", "madvise" or "never" (empty when it has none).
std::string huge_page_setting() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The kilobytes of huge pages backing the mapping of /proc/self/smaps that holds `address`.
long huge_page_kilobytes_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("AnonHugePages:")) {
      return std::stol(line.substr(std::strlen("AnonHugePages:")));
    }
  }
  return 0;
}

TEST(HugePages, AnAdvisedBufferIsFilledOnHugePagesWhereTheSystemGrantsThem) {
  std::vector<double> buffer;
  buffer.reserve(std::size_t{16} << 17);  // 16 MiB
  advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(double));
  buffer.assign(buffer.capacity(), 0.5);
  EXPECT_EQ(buffer.back(), 0.5);
  const std::string setting = huge_page_setting();
  if (setting != "madvise" && setting != "always") GTEST_SKIP() << "no transparent huge pages here: " << setting;
  EXPECT_GT(huge_page_kilobytes_at(buffer.data() + buffer.size() / 2), 0);

  // Small buffers and empty ranges are left alone.
  std::vector<double> small(1000, 1.0);
  advise_huge_pages(small.data(), small.size() * sizeof(double));
  advise_huge_pages(nullptr, std::size_t{64} << 20);
  EXPECT_EQ(small[999], 1.0);
}

}  // namespace
}  // namespace vemo_core
