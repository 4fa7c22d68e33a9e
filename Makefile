# Thin wrappers around CMake, so that the README's commands stay short.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-asan fuzz clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The main job.
run: build
	$(BUILD)/cli/structpf demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit suite under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer, in its own build directory; any report fails.
# No install rules: a consumer built without the sanitizers cannot link the
# sanitized libraries.
ASAN_BUILD ?= build-asan
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	LSAN_OPTIONS=report_objects=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRUCTPF_SANITIZE=ON -DSTRUCTPF_BENCH=OFF \
		-DSTRUCTPF_INSTALL=OFF
	$(SANITIZER_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, built with clang in its own
# directory; any finding fails.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRUCTPF_FUZZ=ON \
		-DSTRUCTPF_TESTS=OFF -DSTRUCTPF_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)

# The Octave package's tarball, $(BUILD)/structpf-VERSION.tar.gz, for
# pkg install in Octave.
.PHONY: octave-package
octave-package: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target octave-package

# The R package's source tarball, $(BUILD)/structpf_VERSION.tar.gz, for
# R CMD INSTALL.
.PHONY: r-package
r-package: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target r-package

# Speed: a release build of its own, every benchmark three times, then the
# summary table (ns per particle-step, ratio to the floor, share of each stage).
BENCH_BUILD ?= build-bench
.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSTRUCTPF_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target structpf_bench structpf_one_run
	$(BENCH_BUILD)/bench/structpf_bench --benchmark_repetitions=3
