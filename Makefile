# Front door: every target does its whole set-up (packages, configure, build) and then its job.
JOBS ?= $(shell nproc)

.PHONY: deps demo test test-sanitize bench consumer clean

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

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/run-bench build/release

# Installs the library into a scratch prefix and builds the out-of-tree consumer against it.
consumer: deps
	scripts/check-consumer

clean:
	rm -rf build
