# Thin wrapper over CMake; every target installs what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := build/release
TESTDIR := build/test

.PHONY: all deps build web test demo bench soak fuzz fmt clean

all: build

deps:
	@./scripts/install-deps.sh

web: deps
	@./scripts/build-web.sh

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_TESTS=OFF

build: deps web $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target storefront-proxy stub-shop

$(TESTDIR)/build.ninja:
	cmake -S . -B $(TESTDIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSF_SANITIZE=ON -DSF_TESTS=ON

# Builds with sanitizers, starts a private MariaDB and runs every test against it.
test: deps web $(TESTDIR)/build.ninja
	cmake --build $(TESTDIR) -j $(JOBS)
	./scripts/run-tests.sh $(TESTDIR)

demo: build
	./scripts/demo.sh

bench: build
	./bench/run.sh

soak: build
	./bench/soak.sh

# libFuzzer targets in fuzz/, each for FUZZ_SECONDS (default 60).
fuzz: deps
	./fuzz/run.sh

fmt:
	find src tests tools bench fuzz -name '*.cpp' -o -name '*.hpp' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf build web/dist web/node_modules
