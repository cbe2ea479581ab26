# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands of the README, plus benchmarks and formatting.
#   make run    build and start ZinPlio (without a display: the headless demo)
#   make test   install what is missing, build with sanitizers, run every test
#   make bench  build optimised and run the benchmarks
#   make install    build with the distribution's flags in build-install/, install under
#                   $(PREFIX) (default /usr/local), honouring DESTDIR
#   make uninstall  remove what make install installed (build-install/install_manifest.txt;
#                   give the install's DESTDIR again)
#   make package    build the Debian package in build-package/ (scripts/package.sh); installs
#                   only debian/control's build dependencies, not the test desktop
#   make screenshots    the README's pictures in docs/screenshots/ (scripts/screenshots.sh)
#   make fuzz   build the libFuzzer targets in build-fuzz/ and run each FUZZ_SECONDS (scripts/fuzz.sh)
SHELL := /bin/bash
.DEFAULT_GOAL := build

PREFIX ?= /usr/local

SOURCES = $(shell find src tests bench -name '*.cpp' -o -name '*.h' 2>/dev/null)

.PHONY: setup build run demo test test-build bench install uninstall package screenshots fuzz format format-check clean

setup:
	@scripts/setup.sh

build: setup
	@scripts/build.sh release

run: build
	@if [ -n "$$DISPLAY" ]; then exec build/bin/zinplio; else exec scripts/demo.sh; fi

demo: build
	@scripts/demo.sh

test-build: setup
	@scripts/build.sh test

test: setup format-check test-build
	@scripts/virtual-desktop.sh run -- ctest --test-dir build-test --output-on-failure -j2

bench: build
	@scripts/bench.sh

install: setup
	@scripts/build.sh install
	@DESTDIR="$(DESTDIR)" cmake --install build-install --prefix "$(PREFIX)" --strip

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall.sh build-install/install_manifest.txt

package:
	@scripts/package.sh

screenshots: setup
	@scripts/screenshots.sh

fuzz: setup
	@scripts/fuzz.sh

format:
	@clang-format -i $(SOURCES)

format-check: setup
	@clang-format --dry-run --Werror $(SOURCES) || { echo "Unformatted code: run 'make format'." >&2; exit 1; }

clean:
	rm -rf build build-test build-package build-fuzz
