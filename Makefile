# The two commands: `make demo` and `make test`. Both install what the build needs first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: all deps configure build build-sanitized test test-sanitize test-faults test-threads fuzz demo bench windows test-windows clean

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE faults

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitized: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
	    -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build build-sanitize -j $(JOBS)

test-sanitize: build-sanitized
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -LE faults

# Memory refused: the program's k-th allocation fails, for every k of a conversion with both
# tables, under the sanitizers (build-sanitize) and in the plain build, where address-space
# limits with many threads are swept too.
test-faults: build-sanitized build
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-sanitize --output-on-failure -L faults
	ctest --test-dir $(BUILD) --output-on-failure -L faults

# The reader, writer, engine and study tests (and the programs they run) with
# ThreadSanitizer: the parallel reading, folding and writing must be free of data races.
test-threads: deps
	cmake -S . -B build-threads -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build-threads -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --test-dir build-threads --output-on-failure -j $(JOBS) \
	    -R 'Tsb|Annualize|Threads|Study' -LE faults

# libFuzzer targets with the sanitizers, each run for FUZZ_SECONDS.
fuzz: deps
	@YEARFOLD_EXTRA_PACKAGES="clang libclang-rt-14-dev" sh tools/install-deps.sh
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYEARFOLD_FUZZ=ON \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS) -fsanitize=fuzzer-no-link"
	cmake --build build-fuzz -j $(JOBS)
	sh tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

demo: build
	@sh tools/demo.sh $(BUILD)

bench: deps
	@bash benchmarks/run.sh

# The portable 64-bit Windows program, cross-built: build-windows/Yearfold-<version>-win64.zip.
# The first run builds Qt for Windows from Debian's source package into a cache outside the
# checkout (about 15 minutes on 16 cores); later runs reuse it.
windows: deps
	@sh tools/windows/build.sh

# The Windows build's tests under Wine, and the program's command-line cases against the
# Linux program's results.
test-windows: deps
	@bash tools/windows/test.sh

clean:
	rm -rf $(BUILD)
