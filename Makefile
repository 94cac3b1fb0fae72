# Thin wrapper around CMake: `make` builds, `make test` runs every test in an
# optimised build and in a sanitizer build, `make run` runs an example.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
EXAMPLE ?= sieve

.PHONY: all build sanitize test run bench clean

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

sanitize:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)

test: build sanitize
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

run: build
	mkdir -p build/run
	$(RELEASE)/vlt2comp examples/$(EXAMPLE).vlt build/run/$(EXAMPLE).lst build/run/$(EXAMPLE).obj
	$(RELEASE)/vlt2int -1 build/run/$(EXAMPLE).obj

bench: build
	$(RELEASE)/bench/veltra_bench

clean:
	rm -rf build
