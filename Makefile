# User commands. Each one installs missing Debian packages first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: deps demo test test-asan test-tsan test-clang bench fuzz soak crash format format-check clean

deps:
	@bash scripts/install-deps.sh

define build_and_test
	cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=$(2) $(3) $(CMAKE_FLAGS)
	cmake --build $(1) -j $(JOBS)
	ctest --test-dir $(1) --output-on-failure -j $(JOBS)
endef

# kelvora-sim with its built-in configuration and scenario, in ./kelvora-sim-out (replaced each run);
# the timeline picture goes there too and its path is printed at the end.
DEMO_OUT = $(CURDIR)/kelvora-sim-out
demo: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target kelvora-sim
	./build/sim/kelvora-sim --root $(DEMO_OUT) --timeline $(DEMO_OUT)/timeline.svg

test: deps
	$(call build_and_test,build,RelWithDebInfo,)

test-asan: deps
	$(call build_and_test,build-asan,Debug,-DKELVORA_SANITIZE=address)

test-tsan: deps
	$(call build_and_test,build-tsan,Debug,-DKELVORA_SANITIZE=thread)

# The suite built with clang, which also checks the lock annotations (-Wthread-safety, as errors).
test-clang: deps
	@bash scripts/install-deps.sh clang
	$(call build_and_test,build-clang,Debug,-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVORA_BUILD_TESTS=OFF -DKELVORA_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b" || true; done

# The sources in the house style (.clang-format), or a check that they are (clang-format is
# installed on demand).
format:
	@bash scripts/install-deps.sh format
	bash scripts/format.sh
format-check:
	@bash scripts/install-deps.sh format
	bash scripts/format.sh check

# The configuration parser under libFuzzer for FUZZ_SECONDS (clang is installed on demand).
FUZZ_SECONDS ?= 60
fuzz:
	bash scripts/fuzz-parser.sh $(FUZZ_SECONDS)

# The seeded random scenario for SEEDS seeds (from SEED_FROM), JOBS at a time, one process each, in
# an existing build directory (SOAK_BUILD=build-asan or build-tsan for the sanitizer builds).
SEEDS ?= 1000
SEED_FROM ?= 1
SOAK_BUILD ?= build
soak:
	bash scripts/soak.sh $(SEEDS) $(JOBS) $(SOAK_BUILD) $(SEED_FROM)

# The facade crash test for SEEDS more seeds (from CRASH_FROM), KILLS lives ended each, in an
# existing build directory (CRASH_BUILD=build-asan or build-tsan for the sanitizer builds).
# CRASH_MODE: kill (SIGKILL), power (power cuts) or ioerror (I/O-error windows); CRASH_START:
# empty, existing or both (odd seeds from an empty root, even ones from an existing one).
CRASH_FROM ?= 100
KILLS ?= 25
CRASH_BUILD ?= build
CRASH_MODE ?= kill
CRASH_START ?= both
crash:
	bash scripts/crash.sh $(SEEDS) $(JOBS) $(CRASH_BUILD) $(CRASH_FROM) $(KILLS) $(CRASH_MODE) $(CRASH_START)

clean:
	rm -rf build build-asan build-tsan build-clang build-bench build-fuzz
