# Thin wrapper around CMake: `make` builds, `make test` runs every test in an
# optimised build and in a sanitizer build, `make run` runs an example.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= sieve

.PHONY: all build sanitize test run bench fuzz clean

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

# The libFuzzer targets (clang): each runs FUZZ_SECONDS on FUZZ_JOBS workers.
# FUZZ_TARGETS picks some of compile, object, input and run.
fuzz:
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang++ and its libFuzzer runtime"; exit 1; }
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVELTRA_FUZZ=ON \
	  -DVELTRA_TESTS=OFF -DVELTRA_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf build
