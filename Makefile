# Set-up and everyday commands. `make demo` builds unqel and runs it on the
# bundled sample archive; `make test` builds everything and runs the whole
# suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Those two first install (apt-get, only when missing) what the machine
# lacks. `make`, `make install` and `make uninstall` install no packages:
# they name what is missing and stop.
# `make fuzz` builds the fuzz harnesses with clang's libFuzzer and the
# sanitizers and runs each for FUZZ_SECONDS (see fuzz/README.md).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM_BUILD ?= build-program
BUILD ?= build
SAN_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
PREFIX ?= /usr/local
DESTDIR ?=
# WITH_II=1 also installs the name ii (see the README).
WITH_II ?=
II_OPTION = $(if $(filter-out 0 no NO off OFF,$(WITH_II)),ON,OFF)
# STATIC_RUNTIME=1 links the C++ run-time into the programs (the default is
# the system's shared one).
STATIC_RUNTIME ?=
STATIC_RUNTIME_OPTION = $(if $(filter-out 0 no NO off OFF,$(STATIC_RUNTIME)),ON,OFF)

.PHONY: all program build demo test test-release test-sanitize test-tsan bench bench-compare fuzz fuzz-build install uninstall clean

all: program

# The programs alone: need the compiler, CMake, libdeflate and zlib. The
# build is configured for PREFIX, since some places below it depend on it.
program:
	sh scripts/setup.sh --check program
	cmake -S . -B $(PROGRAM_BUILD) -DCMAKE_BUILD_TYPE=Release -DUNQEL_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DUNQEL_INSTALL_II=$(II_OPTION) \
		-DUNQEL_STATIC_RUNTIME=$(STATIC_RUNTIME_OPTION) >/dev/null
	cmake --build $(PROGRAM_BUILD) -j $(JOBS)

demo:
	sh scripts/setup.sh program
	$(MAKE) --no-print-directory program
	sh sample/demo.sh $(PROGRAM_BUILD)/unqel

# The build's own install rules: `cmake --install` installs the same set.
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(PROGRAM_BUILD)

uninstall: program
	sh scripts/uninstall.sh $(PROGRAM_BUILD) "$(DESTDIR)" "$(PREFIX)"

# The program with its tests.
build:
	sh scripts/setup.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-sanitize test-tsan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	sh scripts/setup.sh test
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUNQEL_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The threaded parts alone under ThreadSanitizer (tests/tsan): a minute or so.
test-tsan:
	sh scripts/setup.sh test
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNQEL_TESTS=OFF -DUNQEL_PYTHON=OFF -DUNQEL_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan_pool_tests tsan_api_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS)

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
bench-compare:
	sh scripts/setup.sh compare
	$(MAKE) --no-print-directory program
	python3 bench/compare/compare.py --unqel $(PROGRAM_BUILD)/unqel $(COMPARE_FLAGS)

clean:
	rm -rf $(PROGRAM_BUILD) $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-bench build-python qel.egg-info demo-out
