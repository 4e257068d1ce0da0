# Set-up and everyday commands. `make demo` builds unqel and runs it on the
# bundled sample archive; `make test` builds everything and runs the whole
# suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SAN_BUILD ?= build-sanitize
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build demo test test-release test-sanitize bench install clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh sample/demo.sh $(BUILD)/unqel

test: test-release test-sanitize

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUNQEL_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DUNQEL_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)

install: build
	sh scripts/install.sh "$(BUILD)/unqel" "$(DESTDIR)$(PREFIX)"

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-bench demo-out
