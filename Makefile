# Thin wrapper around CMake. `make test` and `make run` install what is
# missing first (Debian packages, through scripts/install-deps.sh).

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
# CI treats warnings as errors.
ifneq ($(CI),)
WERROR := -DZELT_WERROR=ON
endif

FUZZ_SECONDS ?= 60

.PHONY: windows windows-package test-windows test-vm test-arm64 all deps build test tidy test-asan test-tsan fuzz run bench install package package-check clean

all: build

deps:
	@bash scripts/install-deps.sh

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(WERROR)
	cmake --build build -j$(JOBS)

test: deps build
	cd build && ctest -j$(JOBS) --output-on-failure

# The short clang-tidy profile (.clang-tidy) over core/ and tools/: it stays clean.
tidy: deps build
	run-clang-tidy -quiet -p build -j$(JOBS) 'core/|tools/'

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZELT_SANITIZE=address,undefined $(WERROR)
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j$(JOBS) --output-on-failure

# The engine and the link under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZELT_SANITIZE=thread $(WERROR)
	cmake --build build-tsan -j$(JOBS) --target zelt-tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest -j$(JOBS) --output-on-failure -L threads

# Feeds generated inputs under ASan and UBSan: program texts through the
# engine for FUZZ_SECONDS (60), starting from the examples and the corpus kept
# in the repo, then device replies, emulator commands, settings files and Palm
# exports for FUZZ_OTHER_SECONDS (10) each.
FUZZ_OTHER_SECONDS ?= 10
FUZZ_TARGETS := link gensim config pdb scpi

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELT_FUZZ=ON -DZELT_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzz-program $(addprefix fuzz-,$(FUZZ_TARGETS))
	mkdir -p build-fuzz/corpus $(addprefix build-fuzz/corpus-,$(FUZZ_TARGETS))
	build-fuzz/bin/fuzz-program -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=tests/fuzz/program.dict -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus examples
	for t in $(FUZZ_TARGETS); do \
		build-fuzz/bin/fuzz-$$t -max_total_time=$(FUZZ_OTHER_SECONDS) -timeout=10 -max_len=4096 \
			-print_final_stats=1 build-fuzz/corpus-$$t tests/fuzz/corpus-$$t || exit 1; \
	done

# Zelt for 64-bit Windows, cross-built with MinGW-w64 into build-windows/:
# zelt.exe, zelt-run.exe and the tests, linked statically. The first build
# makes wxWidgets for Windows (about 20 minutes, kept in ~/.cache/zelt-windows).
WINDOWS_DIR ?= build-windows
windows:
	@bash scripts/install-deps.sh windows
	deps=$$(bash scripts/windows-deps.sh) && \
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DZELT_WINDOWS_DEPS=$$deps \
		-DCMAKE_BUILD_TYPE=Release $(WERROR)
	cmake --build $(WINDOWS_DIR) -j$(JOBS)

# The installer Zelt-VERSION-win64.exe (NSIS) and the portable .zip.
windows-package: windows
	cd $(WINDOWS_DIR) && cpack -G "NSIS64;ZIP"

# The Windows build's tests under Wine, on a virtual display.
test-windows: build windows-package
	bash tests/windows/run.sh $(WINDOWS_DIR)

# zelt-run on the kernel's own serial drivers (8250 and FTDI) in a QEMU guest
# under software emulation, built from Debian's packages and cached in
# build/vm/cache; each scenario judged by the host's clock.
test-vm: build package
	@bash scripts/install-deps.sh vm
	@rc=0; /usr/bin/python3 tests/vm/run.py --build build || rc=$$?; \
	if [ $$rc -eq 77 ]; then echo "test-vm: SKIPPED (see above)"; elif [ $$rc -ne 0 ]; then exit $$rc; fi

# Opens the window playing an example on the generator emulator, or on PORT.
# Without a display it plays every example with zelt-run instead.
run: deps build
	@bash scripts/run-window.sh $(PORT)

bench: build
	build/bin/bench-timing
	build/bin/bench-wire
	build/bin/bench-guard
	build/bin/bench-scpi
	/usr/bin/python3 -W ignore bench/bench_pyvisa.py
	build/bin/bench-labels
	build/bin/bench-timeline
	tests/gui/with-xvfb.sh build/bin/bench-preview
	tests/gui/with-xvfb.sh build/bin/bench-window

# The program, the runner, the emulator, the help book, a .desktop file and
# the icon, under PREFIX (/usr/local).
install: build
	cmake --install build --prefix $(or $(PREFIX),/usr/local)

# A Debian package of the program, built for /usr in build-package/ with
# Debian's hardening flags. ARCH=arm64 cross-builds it for 64-bit ARM with
# Debian's multiarch, in build-package-arm64/.
ARCH ?=
ifeq ($(ARCH),)
PACKAGE_DIR := build-package
else ifeq ($(ARCH),arm64)
PACKAGE_DIR := build-package-arm64
CROSS := -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
else
$(error ARCH=$(ARCH): only arm64 is cross-built)
endif
HARDENING = $(if $(ARCH),DEB_HOST_ARCH=$(ARCH)) DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	$(if $(ARCH),@bash scripts/install-deps.sh $(ARCH))
	cmake -S . -B $(PACKAGE_DIR) $(CROSS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DZELT_TESTS=OFF $(WERROR) \
		-DCMAKE_CXX_FLAGS="$$($(HARDENING) CPPFLAGS) $$($(HARDENING) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(HARDENING) LDFLAGS)"
	cmake --build $(PACKAGE_DIR) -j$(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB

# Builds the package, checks it with lintian and the desktop validators,
# installs it, runs the installed programs, and removes it again (as root).
# A package of another architecture is checked by lintian alone.
package-check: package
	@bash scripts/check-package.sh $(PACKAGE_DIR)

# The tests that need no window, cross-built for arm64 into build-arm64/ and
# run under qemu-user (qemu-aarch64-static, registered with the kernel's
# binfmt_misc so that the programs the tests start run under it too).
test-arm64: deps
	@bash scripts/install-deps.sh arm64
	cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)
	cmake --build build-arm64 -j$(JOBS)
	cd build-arm64 && ctest -j$(JOBS) --output-on-failure -LE gui

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package build-package-arm64 build-arm64
