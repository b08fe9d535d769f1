#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [target ...]     (default: every target below)
#   FUZZ_SECONDS=60              time per target
#   FUZZ_JOBS=1                  parallel fuzzing processes per target
#   FUZZ_OUT=build/fuzz          binaries, objects, working corpora and crash files
#   FUZZ_BUILD_JOBS=<by memory>  parallel compiles
# The seeds in fuzz/corpus/<target> are only read; inputs that crash land in
# $FUZZ_OUT/crashes-<target>/ (copy them into the seeds once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(pwd)
out=${FUZZ_OUT:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}

config_srcs="src/prestashop/config/config.cpp src/prestashop/config/bootstrap.cpp
  src/core/error.cpp src/core/strings.cpp src/core/files.cpp src/core/paths.cpp"

# target -> the sources it needs besides fuzz/<target>_fuzz.cpp
declare -A sources=(
  [routes]="$(ls src/prestashop/routes/*.cpp | grep -v '/service\.cpp$' | tr '\n' ' ') src/core/error.cpp src/core/strings.cpp"
  [cookie]="$(echo src/prestashop/cookie/{codec,envelope,payload,session_context}.cpp) src/core/error.cpp"
  [dotenv]="$config_srcs"
  [php_config]="$config_srcs"
  [config_values]="$config_srcs"
  [dsn]="src/sql/dsn.cpp src/core/error.cpp src/boost/boost_impl.cpp"
  [manifest]="src/assets/manifest.cpp src/core/error.cpp src/core/files.cpp"
  [http]="$(ls src/web/*.cpp src/log/*.cpp src/core/*.cpp | tr '\n' ' ') src/boost/boost_impl.cpp"
)
config_libs="$(pkg-config --libs re2) -lboost_json -lboost_url -lcrypto -lfmt"
declare -A libs=(
  [routes]="$(pkg-config --libs re2) -lfmt"
  [cookie]="-lcrypto -lfmt"
  [dotenv]="$config_libs"
  [php_config]="$config_libs"
  [config_values]="$config_libs"
  [dsn]="-lssl -lcrypto -lfmt -lpthread"
  [manifest]="-lboost_json -lfmt"
  [http]="-lboost_json -lboost_url -lssl -lcrypto -lfmt -lpthread"
)

# clang 16 is the first to support conditionally trivial special members, which
# libstdc++'s std::expected needs. It still reports C++20 concepts as incomplete,
# which hides std::expected, so the feature macro is raised by hand.
CXX=${FUZZ_CXX:-clang++-16}
command -v "$CXX" >/dev/null || { echo "fuzz: $CXX not found (scripts/install-deps.sh)" >&2; exit 1; }
# The same definitions as the CMake build, so Asio and Beast compile once (boost_impl.cpp).
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -Isrc
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Wno-macro-redefined -D__cpp_concepts=202002L
       -DBOOST_ASIO_SEPARATE_COMPILATION -DBOOST_BEAST_SEPARATE_COMPILATION
       -DBOOST_ASIO_NO_DEPRECATED -DBOOST_URL_NO_LIB -DBOOST_JSON_NO_LIB
       -DOPENSSL_API_COMPAT=30000 -DOPENSSL_NO_DEPRECATED)

targets=("$@")
((${#targets[@]})) || targets=(cookie routes dotenv php_config config_values dsn manifest http)
for t in "${targets[@]}"; do
  [[ -n "${sources[$t]+x}" ]] || { echo "fuzz: unknown target $t" >&2; exit 1; }
done
mkdir -p "$out/obj"

# Every source once, compiled in parallel (through ccache when present), with coverage
# instrumentation but without libFuzzer's main. As in the CMake build, one compile per
# 1.5 GiB of memory and at most the CPU count (FUZZ_BUILD_JOBS overrides).
launcher=()
command -v ccache >/dev/null && launcher+=(env CCACHE_NOHASHDIR=true ccache)
build_jobs=$(($(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo) / 1536))
((build_jobs <= $(nproc))) || build_jobs=$(nproc)
((build_jobs >= 1)) || build_jobs=1
declare -A all=()
for t in "${targets[@]}"; do
  for s in "fuzz/${t}_fuzz.cpp" ${sources[$t]}; do all[$s]=1; done
done
obj() { echo "$out/obj/${1//\//_}.o"; }
echo "fuzz: building ${targets[*]}" >&2
# xargs appends each source and its object to the compile command.
compile='exec "${@:1:$#-2}" -fsanitize=fuzzer-no-link -c "${@: -2:1}" -o "${@: -1}"'
for s in "${!all[@]}"; do printf '%s\0%s\0' "$s" "$(obj "$s")"; done |
  xargs -0 -n 2 -P "${FUZZ_BUILD_JOBS:-$build_jobs}" \
    bash -c "$compile" compile "${launcher[@]}" "$CXX" "${flags[@]}" ||
  { echo "fuzz: compilation failed" >&2; exit 1; }

for t in "${targets[@]}"; do
  objs=()
  for s in "fuzz/${t}_fuzz.cpp" ${sources[$t]}; do objs+=("$(obj "$s")"); done
  # shellcheck disable=SC2086
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "${objs[@]}" ${libs[$t]} -o "$out/${t}_fuzz"
done

for t in "${targets[@]}"; do
  corpus="$out/corpus-$t"
  mkdir -p "$corpus" "$out/crashes-$t"
  echo "fuzz: running $t for ${seconds}s" >&2
  # With several jobs libFuzzer writes fuzz-<n>.log into the working directory:
  # run from the output directory so the logs land there.
  parallel=()
  ((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")
  (cd "$out" && "./${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${parallel[@]}" -artifact_prefix="crashes-$t/" "corpus-$t" "$root/fuzz/corpus/$t")
done
