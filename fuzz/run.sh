#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [target ...]     (default: every target below)
#   FUZZ_SECONDS=60              time per target
# Working corpora and crash files go under build/fuzz/; the seeds in fuzz/corpus/<target>
# are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(pwd)
out=build/fuzz
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}

# target -> the sources it needs besides fuzz/<target>_fuzz.cpp
declare -A sources=(
  [routes]="$(ls src/prestashop/routes/*.cpp | grep -v '/service\.cpp$' | tr '\n' ' ') src/core/error.cpp"
  [cookie]="$(echo src/prestashop/cookie/{codec,envelope,payload,session_context}.cpp) src/core/error.cpp"
)
declare -A libs=(
  [routes]="$(pkg-config --libs re2) -lfmt"
  [cookie]="-lcrypto -lfmt"
)

# clang 16 is the first to support conditionally trivial special members, which
# libstdc++'s std::expected needs. It still reports C++20 concepts as incomplete,
# which hides std::expected, so the feature macro is raised by hand.
CXX=${FUZZ_CXX:-clang++-16}
command -v "$CXX" >/dev/null || { echo "fuzz: $CXX not found (scripts/install-deps.sh)" >&2; exit 1; }
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -Isrc
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wno-macro-redefined -D__cpp_concepts=202002L)

targets=("$@")
((${#targets[@]})) || targets=("${!sources[@]}")
mkdir -p "$out"
for t in "${targets[@]}"; do
  [[ -n "${sources[$t]+x}" ]] || { echo "fuzz: unknown target $t" >&2; exit 1; }
  echo "fuzz: building $t" >&2
  # shellcheck disable=SC2086
  "$CXX" "${flags[@]}" "fuzz/${t}_fuzz.cpp" ${sources[$t]} ${libs[$t]} -o "$out/${t}_fuzz"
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
