/*
 * Asks Linux to back large buffers with huge pages, and grows vectors so that the request comes
 * before the first write to the new storage.
 */
#include "vemo_core/huge_pages.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vemo_core {

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  constexpr std::size_t SMALLEST = std::size_t{4} << 20;
  if (data == nullptr || bytes < SMALLEST) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down to whole pages, so memory outside the buffer is not
  // advised. A 5 MiB buffer starting at address 1 MiB gives the range from 2 to 6 MiB.
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
  // A refusal (no transparent huge pages in this kernel) leaves the buffer on small pages, as it was.
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void reserve_on_huge_pages(std::vector<double>& values, std::size_t size) {
  if (size <= values.capacity()) return;
  std::vector<double> grown;
  grown.reserve(std::max(size, 2 * values.capacity()));
  advise_huge_pages(grown.data(), grown.capacity() * sizeof(double));
  grown.insert(grown.end(), values.begin(), values.end());
  // After the swap the old storage is freed with `grown`, so pointers and iterators into `values`
  // are invalid once it has grown.
  values.swap(grown);
}

}  // namespace vemo_core
