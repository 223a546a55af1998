# make        release build in build/release
# make test   installs what is missing, builds with AddressSanitizer and
#             UndefinedBehaviorSanitizer in build/asan and runs every test
# make demo   backs a sample tree up through zqclientd to the test peer and
#             restores it (scripts/demo)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release

.PHONY: all release test demo deps clean

all: release

deps:
	scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The sanitizer build keeps line tables only: its reports and gdb's stacks
# still name every function, file and line, and the build (a few hundred
# test programs, each linked with the libraries it tests) takes 4.3 GB of
# disk instead of 5.4 with full debugging information.
ASAN_DEBUG_FLAGS := -gline-tables-only

test: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	    -DCMAKE_C_FLAGS_DEBUG="$(ASAN_DEBUG_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(ASAN_DEBUG_FLAGS)"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

demo:
	scripts/demo

clean:
	rm -rf build
