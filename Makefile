# Thin wrapper around CMake. `make test` and `make run` install what is
# missing first (Debian packages, through tools/install-deps.sh).

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
# CI treats warnings as errors.
ifneq ($(CI),)
WERROR := -DZELT_WERROR=ON
endif

.PHONY: all deps build test test-asan run bench clean

all: build

deps:
	@bash tools/install-deps.sh

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(WERROR)
	cmake --build build -j$(JOBS)

test: deps build
	cd build && ctest -j$(JOBS) --output-on-failure

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZELT_SANITIZE=address,undefined $(WERROR)
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j$(JOBS) --output-on-failure

# Starts the generator emulator; it prints the port to open, then every
# command it receives. Ctrl+C ends it.
run: deps build
	build/bin/zelt-gensim --link build/generator

clean:
	rm -rf build build-asan
