# KvUploader: every target installs what it needs first (scripts/install-deps), then wraps CMake + Ninja.
#   make          build the three programs (build/release)
#   make check    the quick loop for an edit: a Debug tree without sanitizers, the unit tests alone
#   make test     the format check, every test under AddressSanitizer + UndefinedBehaviorSanitizer, the
#                 threaded tests again under ThreadSanitizer, and a short run of every fuzz target
#   make demo     a whole firmware update against the simulated receiver
#   make run      start the desktop application
#   make bench    the benchmarks
#   make fuzz     long fuzz runs (FUZZ_SECONDS each, default 600)
#   make screenshots   offscreen pictures of the windows and the shift report's page into build/screenshots
#   make package  the Debian package, from the Release tree of `make`, into build/package
#   make soak     stations stopped at random moments, SOAK_STOPS times (default 1000) or for SOAK_SECONDS,
#                 then killed at every call on the records' path (also on a full disk, before a rotation or a
#                 move of the spool, and `update`), then every state a power cut leaves of traced runs, in a
#                 Release tree of its own; prints each stop and `N passed, M failed`, each kill point and
#                 `N of M kill points hold`, and `N of M crash states hold` for each persistence model
#   make test-repeat   the whole suite three times in a row in the ASan tree, while a throw-away build
#                 loads both cores

CMAKE_GEN := -G Ninja
# Rebuilds after a switch of branch or a clean tree come from the compiler cache when there is one.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Trees built whole compile each target's files as one (see CMakeLists.txt); `make check` builds file by file.
UNITY := -DCMAKE_UNITY_BUILD=ON
RELEASE := build/release
PACKAGE := build/package
FUZZ_SECONDS ?= 600
SOAK_SECONDS ?=
SOAK_STOPS ?= $(if $(SOAK_SECONDS),,1000)

.PHONY: all deps release package check test test-format test-asan test-tsan test-fuzz test-package demo run bench fuzz \
	screenshots soak test-repeat clean asan-tree asan-suite tsan-tree fuzz-tree

all: release

deps:
	@scripts/install-deps

# The programs, the screenshot drivers and the package files; the tests are built by their own trees.
release:
	@scripts/install-deps build gui package
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF $(UNITY) $(LAUNCHER)
	cmake --build $(RELEASE)

# Incremental: after a one-file edit it rebuilds that file and its links (the windows included), then runs
# every test but the whole runs of the programs and the windows (labels e2e and gui).
check:
	@scripts/install-deps build gui test
	cmake -S . -B build/check $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_PACKAGING=OFF $(LAUNCHER)
	cmake --build build/check
	cd build/check && ctest --output-on-failure -j2 -LE 'e2e|gui'

# The ASan tree builds first, on both cores. Its suite waits on terminals and child processes much of the
# time, so the other stages run beside it, one at a time (make -j2; each stage's output is printed whole
# when it ends), the longest first: the Release tree and the package, the TSan tree and its run, the fuzz
# tree and its runs; the last two share the cores once the suite is done. Those builds run two compilers
# at a time, no more load than test-repeat puts beside the suite.
test: test-format
	$(MAKE) --no-print-directory asan-tree
	CMAKE_BUILD_PARALLEL_LEVEL=2 $(MAKE) --no-print-directory -j2 --output-sync=target \
		asan-suite test-package test-tsan test-fuzz

# Every tracked C++ file as .clang-format lays it out.
test-format: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-tree: deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address \
		-DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(UNITY) $(LAUNCHER)
	cmake --build build/asan

test-asan: asan-tree
	$(MAKE) --no-print-directory asan-suite

# The ASan suite alone, on a tree already built; it has no prerequisite, so that `make test` starts it first.
# Three at once on two cores: many end-to-end tests wait on a paced receiver or a server's time bound.
asan-suite:
	cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j3

# Flakes show under load: the suite runs three times (stopping at the first failure) while another tree is
# rebuilt from scratch over and over, without ccache, in a process group of its own that ends with the run.
test-repeat: asan-tree
	cmake -S . -B build/load $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_GUI=OFF -DKV_BUILD_TESTS=OFF
	setsid sh -c 'while :; do cmake --build build/load --target clean; CCACHE_DISABLE=1 cmake --build build/load -j2; done' \
		>/dev/null 2>&1 & load=$$!; trap 'kill -TERM -$$load' EXIT; \
	cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j2 --repeat until-fail:3

# The threaded tests, under ThreadSanitizer.
tsan-tree: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=thread -DKV_BUILD_GUI=OFF $(UNITY) $(LAUNCHER)
	cmake --build build/tsan --target kv_threaded_tests

test-tsan: tsan-tree
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --timeout 600 -j2 -L threaded

# The fuzz targets, instrumented by clang, in a tree of their own.
fuzz-tree:
	@scripts/install-deps build test
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_GUI=OFF $(UNITY) $(LAUNCHER)
	cmake --build build/fuzz --target kv_fuzzers

test-fuzz: fuzz-tree
	cd build/fuzz && ctest --output-on-failure -j2 -L fuzz-smoke

# The package comes from the Release tree that `make` builds; the .deb is the only file in its folder.
package: release
	rm -rf $(PACKAGE)
	mkdir -p $(PACKAGE)
	cd $(RELEASE) && cpack -B $(CURDIR)/$(PACKAGE)
	rm -rf $(PACKAGE)/_CPack_Packages

test-package: package
	tests/package/package-test $(PACKAGE)

# Only the two programs the demo runs, in a tree of their own.
demo:
	@scripts/install-deps build
	cmake -S . -B build/demo $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_GUI=OFF -DKV_BUILD_TESTS=OFF \
		-DKV_BUILD_PACKAGING=OFF $(UNITY) $(LAUNCHER)
	cmake --build build/demo --target kvsim kvuploader-cli
	scripts/demo build/demo

run: release
	$(RELEASE)/src/gui/kvuploader

bench:
	@scripts/install-deps build gui test
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF \
		-DKV_BUILD_PACKAGING=OFF $(UNITY) $(LAUNCHER)
	cmake --build build/bench
	scripts/bench build/bench

fuzz: fuzz-tree
	scripts/fuzz build/fuzz $(FUZZ_SECONDS)

screenshots: release
	@scripts/install-deps test
	scripts/screenshots $(RELEASE)

# The random stops of the kill-anywhere test, as many as asked, every kill point and every crash state, in a
# Release tree of their own.
soak:
	@scripts/install-deps build test
	cmake -S . -B build/soak $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_GUI=OFF -DKV_BUILD_PACKAGING=OFF \
		$(UNITY) $(LAUNCHER)
	cmake --build build/soak --target soak_tests
	SOAK_STOPS=$(SOAK_STOPS) SOAK_SECONDS=$(SOAK_SECONDS) \
		build/soak/tests/soak/soak_tests --gtest_filter='EndToEnd.RandomStopsLoseAndDoubleNoRecord'
	SOAK_KILL_EVERY=1 build/soak/tests/soak/soak_tests --gtest_filter='EndToEnd.*KilledAtAnyCallOnItsRecordsPath*:Faults/KillSweep.*'
	SOAK_CRASH_STATES=all build/soak/tests/soak/soak_tests --gtest_filter='CrashStatesTest.*'

clean:
	rm -rf build
