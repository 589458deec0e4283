// The builds of the similarity kernel, for tests that check each of them: a program runs the one its processor picks.
#pragma once

#include <string_view>
#include <vector>

namespace vemo_core::detail {

// The builds of the kernel in this library, the processor's choice among them aside: "baseline" (the x86-64
// baseline, or the plain build elsewhere) and, on x86-64, "avx2".
std::vector<std::string_view> similarity_kernel_builds();

// The similarity functions run `build` from now on, in every thread; an empty name gives the choice back to the
// processor. False, and nothing changes, for a name that is no build or a build this processor cannot run.
bool force_similarity_kernel(std::string_view build) noexcept;

}  // namespace vemo_core::detail
