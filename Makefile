# Thin wrapper around CMake: `make` builds, `make test` runs every test in an
# optimised build and in a sanitizer build, `make run` runs an example,
# `make install` installs (PREFIX, DESTDIR) and `make uninstall` removes it,
# `make fuzz` runs the fuzz targets (clang), `make web` builds the course
# page (emscripten, node and npm).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= sieve

.PHONY: all build sanitize test run bench fuzz clean install uninstall web

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

sanitize:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)

# The browser tests need the course page: it is built first where
# emscripten and npm are there (the test says what is missing otherwise).
test: build sanitize
	@if command -v emcmake >/dev/null && command -v npm >/dev/null; then \
	  $(MAKE) --no-print-directory web tests/browser/node_modules/.package-lock.json JOBS=$(JOBS) || exit 1; fi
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

# ---- the course page ----
# The compiler and the interpreter in WebAssembly, built with Debian's
# emscripten (whose tools need Debian's node modules, NODE_PATH, when the
# node on the path is another), and the page's script bundled with the
# editor from web/node_modules (npm ci from web/package-lock.json).
WASM := build/wasm
WEB := build/web
web_env := NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}

web: web/node_modules/.package-lock.json
	@command -v emcmake >/dev/null || { echo "make web needs emscripten: apt-get install -y emscripten"; exit 1; }
	$(web_env) emcmake cmake -S . -B $(WASM) -DCMAKE_BUILD_TYPE=Release -DVELTRA_TESTS=OFF -DVELTRA_BENCH=OFF >/dev/null
	$(web_env) cmake --build $(WASM) -j $(JOBS) --target veltra_web
	node web/build.mjs $(WASM)/veltra_web.js $(WEB)
	@echo "The course page is in $(abspath $(WEB)): open index.html there, or copy the folder to any static web space."

tests/browser/node_modules/.package-lock.json: tests/browser/package-lock.json
	cd tests/browser && npm ci --no-audit --no-fund

web/node_modules/.package-lock.json: web/package-lock.json
	@command -v npm >/dev/null || { echo "make web needs node and npm: apt-get install -y nodejs npm"; exit 1; }
	cd web && npm ci --no-audit --no-fund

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
doc_files := README.md doc/guide.md doc/course-page.png $(wildcard doc/examples/*) $(wildcard examples/*.vlt) examples/README.md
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
