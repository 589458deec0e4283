// Memory figures for benchmarks: linking vemo_bench_heap replaces the global operator new and delete of the
// executable with counting ones (malloc underneath).
#pragma once

#include <cstddef>
#include <functional>

namespace vemo_bench {

// Bytes the program holds from operator new right now.
std::size_t heap_in_use();
// The most the heap held above its level at the start while `work` ran (operator new only: what libraries take
// with malloc themselves is not seen).
std::size_t peak_heap_of(const std::function<void()>& work);
// The most the resident set grew while `work` ran in a forked copy of the process: every allocation counts, a
// library's own malloc included (Linux: the peak is reset through /proc/self/clear_refs). 0 when it cannot tell.
std::size_t peak_resident_growth_of(const std::function<void()>& work);

// The python helper for the same figure: peak_resident_growth(f) in bytes.
inline constexpr const char* PYTHON_PEAK_RESIDENT = R"PY(
def _status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
def peak_resident_growth(f):
    with open("/proc/self/clear_refs", "w") as c:
        c.write("5")
    before = _status("VmRSS")
    f()
    return _status("VmHWM") - before
)PY";

}  // namespace vemo_bench
