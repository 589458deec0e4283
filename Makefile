# Front door: every target does its whole set-up (packages, configure, build) and then its job.
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: deps demo test test-sanitize bench consumer clean test-thread test-clang fuzz

deps:
	scripts/install-deps

demo: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS) --target quickstart
	build/debug/examples/quickstart

test: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize

# The suite under ThreadSanitizer.
test-thread: deps
	cmake --preset thread
	cmake --build --preset thread -j $(JOBS)
	ctest --preset thread

# The suite built with clang 14 (on libstdc++).
test-clang: deps
	cmake --preset clang
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang

# Every fuzz target for FUZZ_SECONDS (clang, libFuzzer, ASan and UBSan); prints the executions each reached.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/run-bench build/release

# Installs the library into a scratch prefix and builds the out-of-tree consumer against it.
consumer: deps
	scripts/check-consumer

clean:
	rm -rf build
