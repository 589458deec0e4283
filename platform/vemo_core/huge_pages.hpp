// Large buffers about to be filled or scanned: backed by huge pages where the system offers them.
#pragma once

#include <cstddef>
#include <vector>

namespace vemo_core {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages (Linux transparent huge
// pages, which the usual "madvise" setting grants only on request), as numpy does for its arrays. The first touch
// of a fresh buffer then takes one page fault per 2 MiB instead of one per 4 KiB, and a scan over it misses the TLB
// once per 2 MiB: both cost more than the work itself for signals and matrices of hundreds of megabytes. Call it
// on memory the caller owns (a vector's reserved storage) before filling it. Buffers under 4 MiB, systems without
// the facility and a refusal are left as they are; nothing else changes (contents, ownership, freeing).
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// Room in `values` for `size` values: when it must grow, new storage of at least twice the old capacity, advised
// as above before the old values move in, so that appending to a large matrix or signal stays on huge pages.
void reserve_on_huge_pages(std::vector<double>& values, std::size_t size);

}  // namespace vemo_core
