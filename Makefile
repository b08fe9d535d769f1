# Thin wrapper over CMake; every target installs what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := build/release
TESTDIR := build/test
TSANDIR := build/tsan
CLANGDIR := build/clang
# Clang 19 is the first whose C++20 concepts libstdc++ 12 accepts for std::expected.
CLANG_CC ?= clang-19
CLANG_CXX ?= clang++-19

.PHONY: all deps build web test tsan clang demo demo-shop bench soak fuzz fmt clean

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

$(TSANDIR)/build.ninja:
	cmake -S . -B $(TSANDIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSF_TSAN=ON -DSF_TESTS=ON

# Unoptimised and without debug information: the build is the check, nothing runs from it.
$(CLANGDIR)/build.ninja:
	cmake -S . -B $(CLANGDIR) -G Ninja -DCMAKE_C_COMPILER=$(CLANG_CC) -DCMAKE_CXX_COMPILER=$(CLANG_CXX) \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DSF_TESTS=ON

# Builds with ASan and UBSan (the fuzz targets too), then with Clang to check the locking;
# starts a private MariaDB and runs every test against it, the fuzz corpora replayed;
# then the end-to-end suite again under ThreadSanitizer.
test: deps web $(TESTDIR)/build.ninja
	cmake --build $(TESTDIR) -j $(JOBS)
	$(MAKE) --no-print-directory clang
	./scripts/run-tests.sh $(TESTDIR)
	$(MAKE) --no-print-directory tsan

# The service, its tests and the fuzz targets built with Clang, -Wthread-safety -Werror:
# a lock annotation not kept (src/core/thread_safety.hpp) fails the build.
clang: deps $(CLANGDIR)/build.ninja
	cmake --build $(CLANGDIR) -j $(JOBS)

# ThreadSanitizer build of what the end-to-end suite runs (the service, the stand-in
# shop, the suite) and the suite against its own private MariaDB; any report fails it.
tsan: deps $(TSANDIR)/build.ninja
	cmake --build $(TSANDIR) -j $(JOBS) --target storefront-proxy stub-shop test_e2e
	./scripts/run-tests.sh $(TSANDIR) -R '^e2e$$'

demo: build
	./scripts/demo.sh

# PrestaShop's own demo shop (PRESTASHOP_RELEASE, default ../shared's archive) behind the service.
demo-shop: build
	./scripts/demo-shop.sh

bench: build
	./bench/run.sh

# Load, soak and fault runs: the stand-in shop's (bench/soak.sh), then the real shop's
# (bench/shop-faults.sh); both run, and either failing fails the target.
soak: build
	status=0; ./bench/soak.sh || status=1; ./bench/shop-faults.sh || status=1; exit $$status

# The fuzz targets built with Clang and libFuzzer (build/fuzz), each explored for
# FUZZ_SECONDS (default 60).
fuzz: deps
	FUZZ_CC=$(CLANG_CC) FUZZ_CXX=$(CLANG_CXX) ./fuzz/run.sh

fmt:
	find src tests tools bench fuzz -name '*.cpp' -o -name '*.hpp' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf build web/dist web/node_modules
