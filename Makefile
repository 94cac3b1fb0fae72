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

.PHONY: all build sanitize test vscode-tool page-tools browser-tools run bench fuzz clean install uninstall web screenshots

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

sanitize:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)

# Both suites run, whatever the first one gives; the summary at the end names
# every failed test and every test skipped for a missing tool, with the
# command that installs it (VELTRA_REQUIRE_ALL=1 makes such a skip fail).
test: build sanitize vscode-tool page-tools
	tests/run_suites.sh $(JOBS) $(RELEASE) $(SANITIZE)

# The VS Code grammar's test tool, installed as the lock file pins it when
# its packages are missing or older than the lock file. Without npm, or
# when npm ci fails (no network), the grammar test is skipped and says so.
vscode_lock := editors/vscode/package-lock.json
vscode_installed := editors/vscode/node_modules/.package-lock.json
vscode-tool:
	@if [ ! -e $(vscode_installed) ] || [ $(vscode_lock) -nt $(vscode_installed) ]; then \
	  if command -v npm >/dev/null 2>&1; then \
	    (cd editors/vscode && npm ci --no-audit --no-fund) || \
	      echo "npm ci failed in editors/vscode: the VS Code grammar test will be skipped"; \
	  else \
	    echo "npm is missing: the VS Code grammar test will be skipped (sudo apt-get install npm)"; \
	  fi; \
	fi

run: build
	mkdir -p build/run
	$(RELEASE)/vlt2comp examples/$(EXAMPLE).vlt build/run/$(EXAMPLE).lst build/run/$(EXAMPLE).obj
	$(RELEASE)/vlt2int -1 build/run/$(EXAMPLE).obj

# The benchmarks, then the timeline page's figures in Chromium where the
# browser tests can run (its load time is measured, never tested).
bench: build
	$(RELEASE)/bench/veltra_bench
	@if command -v node >/dev/null 2>&1 && command -v chromium >/dev/null 2>&1 && [ -d tests/browser/node_modules/puppeteer-core ]; then \
	  node tests/browser/timeline-figures.mjs $(RELEASE); \
	else \
	  echo "the timeline page's load time needs node, chromium and npm ci in tests/browser"; \
	fi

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

# ---- the course page ----
# The compiler and the interpreter in WebAssembly, built with Debian's
# emscripten (whose tools need Debian's node modules, NODE_PATH, when the
# node on the path is another), and the page's script bundled with the
# editor from web/node_modules (npm ci from web/package-lock.json).
WASM := build/wasm
WEB := build/web
web_env := NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}
web_lock := web/package-lock.json
web_installed := web/node_modules/.package-lock.json
browser_lock := tests/browser/package-lock.json
browser_installed := tests/browser/node_modules/.package-lock.json

web: $(web_installed)
	@command -v emcmake >/dev/null || { echo "make web needs emscripten: apt-get install -y emscripten"; exit 1; }
	$(web_env) emcmake cmake -S . -B $(WASM) -DCMAKE_BUILD_TYPE=Release -DVELTRA_TESTS=OFF -DVELTRA_BENCH=OFF >/dev/null
	$(web_env) cmake --build $(WASM) -j $(JOBS) --target veltra_web
	node web/build.mjs $(WASM)/veltra_web.js $(WEB)
	@echo "The course page is in $(abspath $(WEB)): open index.html there, or copy the folder to any static web space."

$(web_installed): $(web_lock)
	@command -v npm >/dev/null || { echo "make web needs node and npm: apt-get install -y nodejs npm"; exit 1; }
	cd web && npm ci --no-audit --no-fund

# For the browser tests: the test's driver (npm ci in tests/browser) where
# npm is there, and the course page (npm ci in web, make web) where
# emscripten is there too. Without them, or when npm ci fails (no network),
# the browser tests that need them are skipped and say so; a page that does
# not build fails make test.
page-tools: browser-tools
	@if command -v emcmake >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then \
	  if [ ! -e $(web_installed) ] || [ $(web_lock) -nt $(web_installed) ]; then \
	    (cd web && npm ci --no-audit --no-fund) || \
	      { echo "npm ci failed in web: the course page's browser test will be skipped"; rm -rf $(WEB); exit 0; }; \
	  fi; \
	  $(MAKE) --no-print-directory web JOBS=$(JOBS) || exit 1; \
	fi

browser-tools:
	@if command -v npm >/dev/null 2>&1; then \
	  if [ ! -e $(browser_installed) ] || [ $(browser_lock) -nt $(browser_installed) ]; then \
	    (cd tests/browser && npm ci --no-audit --no-fund) || \
	      echo "npm ci failed in tests/browser: the browser tests will be skipped"; \
	  fi; \
	fi

# The screenshots that the README and the guide show, taken in Chromium
# (make build, and the browser test's driver): the timeline of the deadlock
# of doc/examples/forks that an exploration finds, the schedule its
# explanation tells, and the course page after that exploration, where make
# web has built it.
screenshots: build browser-tools
	node tests/browser/screenshots.mjs $(RELEASE)

# ---- install ----
# BUILT=dir installs the programs already built in dir instead of building
# them first (the test suite does, so as not to rebuild under its own feet).
PREFIX ?= /usr/local
DESTDIR ?=
BUILT ?=
bindir := $(DESTDIR)$(PREFIX)/bin
man1dir := $(DESTDIR)$(PREFIX)/share/man/man1
docdir := $(DESTDIR)$(PREFIX)/share/doc/veltra
vimdir := $(DESTDIR)$(PREFIX)/share/vim/vimfiles
vscodedir := $(DESTDIR)$(PREFIX)/share/veltra/vscode
# The documentation keeps the layout of the source tree, so that the paths
# the guide names (doc/examples/..., examples/...) hold in docdir too.
doc_files := README.md doc/guide.md $(wildcard doc/*.png) $(wildcard doc/examples/*) $(wildcard examples/*.vlt) examples/README.md
vscode_files := package.json language-configuration.json README.md syntaxes/veltra.tmLanguage.json
# The directories install writes into, or makes for them under PREFIX.
# uninstall removes those left empty, each before its parent (a reverse
# sort puts every directory before the one it is in); with DESTDIR, the
# directories of PREFIX inside it too, so that DESTDIR is left as it was.
install_dirs := $(bindir) $(man1dir) $(DESTDIR)$(PREFIX)/share/man \
  $(patsubst %/,%,$(addprefix $(docdir)/,$(filter-out ./,$(sort $(dir $(doc_files)))))) $(docdir) $(DESTDIR)$(PREFIX)/share/doc \
  $(vimdir)/syntax $(vimdir)/ftdetect $(vimdir) $(DESTDIR)$(PREFIX)/share/vim \
  $(vscodedir)/syntaxes $(vscodedir) $(DESTDIR)$(PREFIX)/share/veltra $(DESTDIR)$(PREFIX)/share

install: $(if $(BUILT),,build)
	install -d $(bindir) $(man1dir) $(vimdir)/syntax $(vimdir)/ftdetect $(vscodedir)/syntaxes
	install -m 755 $(or $(BUILT),$(RELEASE))/vlt2comp $(or $(BUILT),$(RELEASE))/vlt2int $(bindir)
	install -m 644 man/vlt2comp.1 man/vlt2int.1 $(man1dir)
	@for f in $(doc_files); do install -D -m 644 $$f $(docdir)/$$f || exit 1; done
	install -m 644 editors/vim/syntax/veltra.vim $(vimdir)/syntax/veltra.vim
	install -m 644 editors/vim/ftdetect/veltra.vim $(vimdir)/ftdetect/veltra.vim
	@for f in $(vscode_files); do install -D -m 644 editors/vscode/$$f $(vscodedir)/$$f || exit 1; done

uninstall:
	rm -f $(bindir)/vlt2comp $(bindir)/vlt2int
	rm -f $(man1dir)/vlt2comp.1 $(man1dir)/vlt2int.1
	rm -f $(vimdir)/syntax/veltra.vim $(vimdir)/ftdetect/veltra.vim
	rm -f $(addprefix $(docdir)/,$(doc_files)) $(addprefix $(vscodedir)/,$(vscode_files))
	@for d in $$(printf '%s\n' $(install_dirs) | LC_ALL=C sort -r -u); do \
	  [ ! -d "$$d" ] || rmdir --ignore-fail-on-non-empty "$$d" || exit 1; \
	done
	@if [ -n "$(DESTDIR)" ]; then \
	  d="$(PREFIX)"; \
	  while [ "$$d" != / ] && [ "$$d" != . ]; do \
	    [ ! -d "$(DESTDIR)$$d" ] || rmdir --ignore-fail-on-non-empty "$(DESTDIR)$$d" || exit 1; \
	    d=$$(dirname "$$d"); \
	  done; \
	fi
