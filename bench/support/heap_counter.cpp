/*
 * Counts heap bytes by replacing operator new and delete, and measures how far memory rises while
 * a piece of work runs. Both operators update the same process-wide atomics, which peak_heap_of
 * rebases before the work and reads after it. The resident-set figure bypasses those counters: a
 * forked child does the work, reads its own /proc status and sends the growth back through a pipe.
 */
#include "support/heap_counter.hpp"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The counting operator new and delete below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void note_allocation(void* p) {
  if (p == nullptr) return;
  // The usable size is counted, not the requested one, because delete gets the pointer and must
  // subtract the same amount.
  const std::size_t now = heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  // A failed exchange reloads peak, so the loop ends once this level is stored or another thread
  // has stored one at least as high.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) heap_now.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace vemo_bench {

std::size_t heap_in_use() { return heap_now.load(); }

std::size_t peak_heap_of(const std::function<void()>& work) {
  const std::size_t before = heap_now.load();
  heap_peak.store(before);
  work();
  return heap_peak.load() - before;
}

}  // namespace vemo_bench

namespace vemo_bench {

namespace {

std::size_t status_bytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kb = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The colon rejects longer field names that share the prefix. "VmRSS: 2048 kB" gives 2048,
    // returned as 2097152 bytes.
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      kb = std::strtoull(line + length + 1, nullptr, 10);
  }
  std::fclose(status);
  return kb * 1024;
}

}  // namespace

std::size_t peak_resident_growth_of(const std::function<void()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return 0;
  const pid_t child = ::fork();
  if (child < 0) return 0;
  // The child leaves through _exit, so stdio buffers copied from the parent are not flushed twice.
  if (child == 0) {
    ::close(channel[0]);
    std::size_t growth = 0;
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
      const std::size_t before = status_bytes("VmRSS");
      work();
      growth = status_bytes("VmHWM") - before;
    }
    [[maybe_unused]] const ssize_t written = ::write(channel[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::size_t growth = 0;
  if (::read(channel[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = 0;
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return growth;
}

}  // namespace vemo_bench
