# Set-up and everyday commands. `make demo` builds unqel and runs it on the
# bundled sample archive; `make test` builds everything and runs the whole
# suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Each first installs (apt-get, only when missing) what the machine lacks.
# `make fuzz` builds the fuzz harnesses with clang's libFuzzer and the
# sanitizers and runs each for FUZZ_SECONDS (see fuzz/README.md).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM_BUILD ?= build-program
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all program build demo test test-release test-sanitize bench bench-compare fuzz fuzz-build install clean

all: program

# The program alone: needs only the compiler and CMake.
program:
	sh scripts/setup.sh program
	cmake -S . -B $(PROGRAM_BUILD) -DCMAKE_BUILD_TYPE=Release -DUNQEL_TESTS=OFF >/dev/null
	cmake --build $(PROGRAM_BUILD) -j $(JOBS)

demo: program
	sh sample/demo.sh $(PROGRAM_BUILD)/unqel

install: program
	sh scripts/install.sh "$(PROGRAM_BUILD)/unqel" "$(DESTDIR)$(PREFIX)"

# The program with its tests.
build:
	sh scripts/setup.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-sanitize

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	sh scripts/setup.sh test
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUNQEL_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench:
	sh scripts/setup.sh bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DUNQEL_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)

# The harnesses for libFuzzer (clang++), then a run of every one of them.
fuzz-build:
	sh scripts/setup.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DUNQEL_FUZZ=ON -DUNQEL_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(FUZZ_BUILD)

# unqel beside bsdtar, 7-Zip and Python's zipfile, whole processes on a
# generated corpus (bench/README.md): about 2.5 minutes on 2 cores;
# COMPARE_FLAGS=--quick for 15 seconds at a tenth of the sizes.
COMPARE_FLAGS ?=
bench-compare: program
	sh scripts/setup.sh compare
	python3 bench/compare/compare.py --unqel $(PROGRAM_BUILD)/unqel $(COMPARE_FLAGS)

clean:
	rm -rf $(PROGRAM_BUILD) $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) build-bench demo-out
