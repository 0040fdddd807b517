# Front door. `make demo` runs the demo game, `make test` runs every test.
# Both do the whole set-up themselves on a fresh Debian 12 machine.

SHELL := /bin/bash
ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
HOST_BUILD := $(ROOT)/build/host
WIN_BUILD := $(ROOT)/build/win32
WIN64_BUILD := $(ROOT)/build/win64
JOBS ?= $(shell nproc)
FUZZ_BUILD := $(ROOT)/build/fuzz
# `make fuzz`: every target (or FUZZ_TARGETS) for FUZZ_SECONDS, FUZZ_JOBS at once.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 4
FUZZ_TARGETS ?=

.PHONY: setup deps deps-win64 configure-host configure-win32 configure-win64 configure-fuzz build-host build-win32 \
	build-win64 build-fuzz test test-host test-win32 test-win64 test-clang test-fuzz fuzz demo clean bench

setup:
	@$(ROOT)/cmake/setup-debian.sh

# Third-party libraries, one cache folder per target.
deps: setup
	@$(ROOT)/cmake/build-thirdparty.sh i686-w64-mingw32

deps-win64: setup
	@$(ROOT)/cmake/build-thirdparty.sh x86_64-w64-mingw32

configure-host: setup
	@cmake --preset host -S $(ROOT) >/dev/null

configure-win32: deps
	@cmake --preset win32 -S $(ROOT) >/dev/null

configure-win64: deps-win64
	@cmake --preset win64 -S $(ROOT) >/dev/null

configure-fuzz: setup
	@cmake --preset fuzz -S $(ROOT) >/dev/null

build-host: configure-host
	@cmake --build $(HOST_BUILD) -j $(JOBS)

build-win32: configure-win32
	@cmake --build $(WIN_BUILD) -j $(JOBS)

test-host: build-host
	@ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

# A Wine case that fails is run once more: under load Wine and Xvfb
# occasionally miss a deadline; a real fault fails both times. The run's last
# entry (wine_first_try_failures) adds every first try that failed all the
# same to first-try-failures.txt, which stays after the run. Then the
# lifecycle cases run once more, with every processor busy and no second try:
# a fault that shows only under load must not hide behind the retry. The
# closing line counts and names the first-try failures of both runs.
# The same runs for each target: $(call wine_tests,BUILD_DIR).
define wine_tests
	@rm -f $(1)/first-try-failures.txt; \
		ctest --test-dir $(1) --output-on-failure --repeat until-pass:2 || status=$$?; \
		[ -n "$${status:-}" ] || $(ROOT)/cmake/busy-load.sh ctest --test-dir $(1) --output-on-failure -R '^Lifecycle\.' \
			|| status=$$?; \
		$(ROOT)/cmake/first-try-summary.sh $(1); exit $${status:-0}
endef

test-win32: build-win32
	$(call wine_tests,$(WIN_BUILD))

# The x64 run also packs archives with the x86 packer (both must be the same).
test-win64: build-win64 build-win32
	$(call wine_tests,$(WIN64_BUILD))

# The library with clang for both targets, pedantic with warnings as errors,
# its package used by a clang-built program and its texts the GCC build's.
test-clang: build-win32 build-win64
	@JOBS=$(JOBS) $(ROOT)/tests/clang/check-clang-build.sh win32-clang $(WIN_BUILD)
	@JOBS=$(JOBS) $(ROOT)/tests/clang/check-clang-build.sh win64-clang $(WIN64_BUILD)

build-win64: configure-win64
	@cmake --build $(WIN64_BUILD) -j $(JOBS)

build-fuzz: configure-fuzz
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each fuzz target for a few tens of seconds from its seeds and kept corpus.
test-fuzz: build-fuzz
	@ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(FUZZ_JOBS)

# Found inputs are kept in ~/.cache/zorvik-fuzz (ZORVIK_FUZZ_DIR); see tests/fuzz/README.md.
fuzz: build-fuzz
	@ZORVIK_FUZZ_JOBS=$(FUZZ_JOBS) $(ROOT)/tests/fuzz/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The first-try lines again, one per target, so that they close the whole run.
test: test-host test-win32 test-win64 test-clang test-fuzz
	@$(ROOT)/cmake/first-try-summary.sh $(WIN_BUILD)
	@$(ROOT)/cmake/first-try-summary.sh $(WIN64_BUILD)

demo: build-win32
	@$(ROOT)/demo/run-demo.sh $(WIN_BUILD)

bench: setup
	@dpkg -s libstb-dev libbenchmark-dev >/dev/null 2>&1 || apt-get install -y -q libstb-dev libbenchmark-dev
	@cmake -S $(ROOT) -B $(ROOT)/build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_BUILD_BENCH=ON -DZORVIK_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(ROOT)/build/bench -j $(JOBS)

clean:
	rm -rf $(ROOT)/build
