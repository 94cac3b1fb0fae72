# Thin wrapper around CMake: `make` builds, `make test` runs every test in an
# optimised build and in a sanitizer build, `make run` runs an example,
# `make install` installs (PREFIX, DESTDIR) and `make uninstall` removes it,
# `make fuzz` runs the fuzz targets (clang).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= sieve

.PHONY: all build sanitize test run bench fuzz clean install uninstall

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
# FUZZ_TARGETS picks some of compile, object, input, run and sourcemap.
fuzz:
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang++ and its libFuzzer runtime"; exit 1; }
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVELTRA_FUZZ=ON \
	  -DVELTRA_TESTS=OFF -DVELTRA_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf build

# ---- install ----
PREFIX ?= /usr/local
DESTDIR ?=
bindir := $(DESTDIR)$(PREFIX)/bin
man1dir := $(DESTDIR)$(PREFIX)/share/man/man1
docdir := $(DESTDIR)$(PREFIX)/share/doc/veltra
vimdir := $(DESTDIR)$(PREFIX)/share/vim/vimfiles
vscodedir := $(DESTDIR)$(PREFIX)/share/veltra/vscode
# The documentation keeps the layout of the source tree, so that the paths
# the guide names (doc/examples/..., examples/...) hold in docdir too.
doc_files := README.md doc/guide.md $(wildcard doc/examples/*) $(wildcard examples/*.vlt) examples/README.md
vscode_files := package.json language-configuration.json README.md syntaxes/veltra.tmLanguage.json

install: build
	install -d $(bindir) $(man1dir) $(vimdir)/syntax $(vimdir)/ftdetect $(vscodedir)/syntaxes
	install -m 755 $(RELEASE)/vlt2comp $(RELEASE)/vlt2int $(bindir)
	install -m 644 man/vlt2comp.1 man/vlt2int.1 $(man1dir)
	@for f in $(doc_files); do install -D -m 644 $$f $(docdir)/$$f || exit 1; done
	install -m 644 editors/vim/syntax/veltra.vim $(vimdir)/syntax/veltra.vim
	install -m 644 editors/vim/ftdetect/veltra.vim $(vimdir)/ftdetect/veltra.vim
	@for f in $(vscode_files); do install -D -m 644 editors/vscode/$$f $(vscodedir)/$$f || exit 1; done

uninstall:
	rm -f $(bindir)/vlt2comp $(bindir)/vlt2int
	rm -f $(man1dir)/vlt2comp.1 $(man1dir)/vlt2int.1
	rm -f $(vimdir)/syntax/veltra.vim $(vimdir)/ftdetect/veltra.vim
	rm -rf $(docdir) $(DESTDIR)$(PREFIX)/share/veltra
