# Entry points for a fresh Debian 12 machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
BENCH := build/bench
FUZZ := build/fuzz
FUZZ_SECONDS ?= 30
CMAKE_FLAGS := -G Ninja -DBREVANTO_WERROR=ON

.PHONY: all bootstrap build run test test-release test-sanitize bench-build bench fuzz accuracy data data-check clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake -S . -B $(RELEASE) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

# The main job: the terminal front end, typing Chinese into this terminal.
run: build
	$(RELEASE)/app/brevanto

test: test-release test-sanitize

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

test-sanitize: bootstrap
	cmake -S . -B $(SANITIZE) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

bench-build:
	scripts/bootstrap --bench
	cmake -S . -B $(BENCH) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBREVANTO_BUILD_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)

bench: bench-build
	$(BENCH)/bench/brevanto-bench

# Each libFuzzer harness of tests/fuzz for FUZZ_SECONDS, under clang's sanitizers.
fuzz: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBREVANTO_FUZZ=ON -DBREVANTO_BUILD_TESTS=OFF -DBREVANTO_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz

# Exact-clause and character accuracy over the dev set, beside the peer engine.
accuracy: bench-build
	/usr/bin/python3 tools/accuracy/accuracy.py \
	  'brevanto=$(BENCH)/tools/convert/brevanto-convert' \
	  'no-association=$(BENCH)/tools/convert/brevanto-convert --no-association' \
	  'no-english=$(BENCH)/tools/convert/brevanto-convert --no-english' \
	  --optional 'libime=$(BENCH)/bench/peers/brevanto-libime-convert'

# Regenerates the shipped data in resources/ from Debian and npm sources.
data:
	scripts/bootstrap --data
	tools/datagen/run
	tools/devset/generate

# Regenerates into a scratch folder and compares with resources/.
data-check:
	scripts/bootstrap --data
	tools/datagen/run --check

clean:
	rm -rf build
