/*
 * Runs benchmarks while collecting their best times, and runs python scripts whose output can be
 * set against those times. run_benchmarks passes what the reporter gathered to a callback. On the
 * python side, find_python picks an interpreter by probing it, run_python feeds a script through a
 * pipe and collects its output from a temporary directory, and run_numpy_peer wraps the script in
 * helpers and strips the line they add at the end.
 */
#include "support/peer.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vemo_bench {

double min_of(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void BestTimeReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const bool best_of_repetitions = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
    // Repeated runs may show up here as aggregates alone, so "min" is accepted beside single runs;
    // a mean or median would spoil the best time.
    if (!(run.run_type == Run::RT_Iteration || best_of_repetitions) || run.error_occurred || run.iterations == 0) {
      continue;
    }
    // The accumulated time is in seconds over all iterations, so the quotient does not depend on
    // the display unit a benchmark chose.
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    // The key leaves out the other parts of the full name, such as "/repeats:5", so a lookup by
    // function name and arguments still finds a repeated benchmark.
    const std::string name =
        run.run_name.args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + run.run_name.args;
    auto [it, inserted] = best.try_emplace(name, seconds);
    if (!inserted) it->second = std::min(it->second, seconds);
  }
  ConsoleReporter::ReportRuns(runs);
}

int run_benchmarks(int argc, char** argv, const std::function<void(const std::map<std::string, double>&)>& compare) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // When a command-line filter selects no benchmark, there is nothing to compare and the callback
  // is skipped.
  if (!reporter.best.empty()) compare(reporter.best);
  benchmark::Shutdown();
  return 0;
}

void stay_on_one_processor() {
  const int processor = sched_getcpu();
  // If the processor is unknown or the mask is refused, the process carries on unpinned and prints
  // nothing.
  if (processor < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  if (sched_setaffinity(0, sizeof set, &set) == 0) {
    std::printf("ours and the python peer run on processor %d\n", processor);
  }
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string find_python(const std::string& module) {
  std::vector<std::string> candidates;
  if (const char* chosen = std::getenv("VEMO_BENCH_PYTHON")) candidates.emplace_back(chosen);
  candidates.emplace_back("/usr/bin/python3");
  candidates.emplace_back("python3");
  for (const std::string& python : candidates) {
    std::string probe = shell_quote(python) + " -c " + shell_quote(module.empty() ? "pass" : "import " + module);
    probe += " >/dev/null 2>&1";
    // One exit status covers both cases: a missing interpreter and a failed import each give
    // nonzero, and the next candidate is tried.
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

std::optional<std::string> run_python(const std::string& python, const std::string& script,
                                      const std::vector<std::string>& args, std::string_view input) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "vemo_bench.XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) return std::nullopt;
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path script_path = dir / "peer.py";
  const std::filesystem::path output_path = dir / "output.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before python opens it.
  std::ofstream(script_path) << script;

  std::string command = shell_quote(python) + " " + shell_quote(script_path.string());
  for (const std::string& arg : args) {
    command += ' ';
    command += shell_quote(arg);
  }
  command += " > ";
  command += shell_quote(output_path.string());
  std::optional<std::string> output;
  // popen gives a pipe in one direction, used here for the peer's input, so the output travels
  // through a file.
  if (FILE* pipe = popen(command.c_str(), "w")) {
    const bool written = input.empty() || std::fwrite(input.data(), 1, input.size(), pipe) == input.size();
    // pclose ends the peer's input and waits for it to exit, so the output file is complete before
    // it is read.
    const int status = pclose(pipe);
    if (written && status == 0) {
      std::ostringstream text;
      text << std::ifstream(output_path).rdbuf();
      output = text.str();
    } else {
      std::fprintf(stderr, "python peer failed (status %d)\n", status);
    }
  }
  std::filesystem::remove_all(dir);
  return output;
}

namespace {

// A read may deliver fewer bytes than asked for, so the loop resumes at the offset reached. A
// shape of (2, 3) takes 48 bytes and leaves the rest of the input to the next call.
constexpr const char* PYTHON_NUMPY_HELPERS = R"PY(
import sys as _sys
import numpy as _np

def read_array(*shape):
    array = _np.empty(shape)
    view = memoryview(array).cast("B")
    got = 0
    while got < len(view):
        n = _sys.stdin.buffer.readinto(view[got:])
        if not n:
            raise EOFError("data ended early")
        got += n
    return array
)PY";

constexpr const char* PYTHON_PRINT_BLAS = R"PY(
def _print_blas():
    import os
    found = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split()
            path = fields[5] if len(fields) > 5 else ""
            name = os.path.basename(path)
            # the libraries themselves, not python's extension modules that wrap them (scipy's _fblas, ...)
            if ("blas" in name or "lapack" in name) and ".cpython-" not in name and path not in found:
                found.append(path)
    print("numpy BLAS:", " ".join(found) or "none mapped", flush=True)
_print_blas()
)PY";

// Takes the peer's last line, the one _print_blas() wrote, out of its output and prints it.
void report_numpy_blas(std::string& output) {
  constexpr std::string_view TAG = "numpy BLAS: ";
  const std::size_t start = output.rfind(TAG);
  // The tag counts only at the start of a line; otherwise the output is left as it is.
  if (start == std::string::npos || (start != 0 && output[start - 1] != '\n')) {
    std::printf("numpy's BLAS: the peer did not name it\n");
    return;
  }
  // Without a closing newline find returns npos, which min turns into the end of the text.
  const std::size_t end = std::min(output.find('\n', start), output.size());
  std::printf("numpy's BLAS, from the peer's /proc/self/maps: %s\n",
              output.substr(start + TAG.size(), end - start - TAG.size()).c_str());
  output.erase(start);
}

}  // namespace

std::optional<std::string> run_numpy_peer(const std::string& python, const std::string& script,
                                          const std::vector<std::string>& args, std::string_view input) {
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  // The BLAS helper goes last because the maps show only libraries loaded by then, and because
  // report_numpy_blas cuts the output off from its line onwards.
  std::optional<std::string> output =
      run_python(python, std::string(PYTHON_BEST) + PYTHON_NUMPY_HELPERS + script + PYTHON_PRINT_BLAS, args, input);
  if (output) report_numpy_blas(*output);
  return output;
}

}  // namespace vemo_bench
