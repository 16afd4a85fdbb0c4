# KvUploader: every target installs what it needs first (scripts/install-deps), then wraps CMake + Ninja.
#   make          build the three programs (build/release)
#   make test     the format check, every test under AddressSanitizer + UndefinedBehaviorSanitizer, the
#                 threaded tests again under ThreadSanitizer, and a short run of every fuzz target
#   make demo     a whole firmware update against the simulated receiver
#   make run      start the desktop application
#   make bench    the benchmarks
#   make fuzz     long fuzz runs (FUZZ_SECONDS each, default 300)
#   make screenshots   offscreen pictures of the window into build/screenshots
#   make package  the Debian package, from the Release tree of `make`, into build/package
#   make soak     stations stopped at random moments, SOAK_STOPS times (default 1000) or for SOAK_SECONDS,
#                 in the Release tree of `make`; prints each stop and `N passed, M failed`
#   make test-repeat   the whole suite three times in a row in the ASan tree, while a throw-away build
#                 loads both cores

CMAKE_GEN := -G Ninja
RELEASE := build/release
PACKAGE := build/package
FUZZ_SECONDS ?= 300
SOAK_SECONDS ?=
SOAK_STOPS ?= $(if $(SOAK_SECONDS),,1000)

.PHONY: all deps release package test test-format test-asan test-tsan test-fuzz test-package demo run bench fuzz screenshots soak test-repeat clean

all: release

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE)

test: test-format test-asan test-tsan test-fuzz test-package

# Every tracked C++ file as .clang-format lays it out.
test-format: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

test-asan: deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build build/asan
	cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j2

# Flakes show under load: the suite runs three times (stopping at the first failure) while another tree is
# rebuilt from scratch over and over, without ccache, in a process group of its own that ends with the run.
test-repeat: deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build build/asan
	cmake -S . -B build/load $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_GUI=OFF -DKV_BUILD_TESTS=OFF
	setsid sh -c 'while :; do cmake --build build/load --target clean; CCACHE_DISABLE=1 cmake --build build/load -j2; done' \
		>/dev/null 2>&1 & load=$$!; trap 'kill -TERM -$$load' EXIT; \
	cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j2 --repeat until-fail:3

test-tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=thread -DKV_BUILD_GUI=OFF
	cmake --build build/tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --timeout 600 -L threaded

test-fuzz: deps
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_GUI=OFF
	cmake --build build/fuzz
	cd build/fuzz && ctest --output-on-failure -L fuzz-smoke

# The package comes from the Release tree that `make` builds; the .deb is the only file in its folder.
package: release
	rm -rf $(PACKAGE)
	mkdir -p $(PACKAGE)
	cd $(RELEASE) && cpack -B $(CURDIR)/$(PACKAGE)
	rm -rf $(PACKAGE)/_CPack_Packages

test-package: package
	tests/package/package-test $(PACKAGE)

demo: release
	scripts/demo $(RELEASE)

run: release
	$(RELEASE)/src/gui/kvuploader

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF
	cmake --build build/bench
	scripts/bench build/bench

fuzz: deps
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_GUI=OFF
	cmake --build build/fuzz
	scripts/fuzz build/fuzz $(FUZZ_SECONDS)

screenshots: release
	scripts/screenshots $(RELEASE)

soak: release
	SOAK_STOPS=$(SOAK_STOPS) SOAK_SECONDS=$(SOAK_SECONDS) \
		$(RELEASE)/tests/soak/soak_tests --gtest_filter='EndToEnd.RandomStopsLoseAndDoubleNoRecord'

clean:
	rm -rf build
