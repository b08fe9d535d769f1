#!/usr/bin/env bash
# Builds the fuzz targets with Clang and libFuzzer through CMake (fuzz/CMakeLists.txt, an
# SF_FUZZ build with ASan and UBSan) and runs each for a bounded time.
#   fuzz/run.sh [target ...]     (default: every target)
#   FUZZ_SECONDS=60              time per target
#   FUZZ_JOBS=1                  parallel fuzzing processes per target
#   FUZZ_OUT=build/fuzz          the build tree, working corpora and crash files
#   FUZZ_BUILD_JOBS=<CPU count>  parallel compiles (the build's job pools bound them by memory)
#   FUZZ_CC=clang-19 FUZZ_CXX=clang++-19
# The seeds in fuzz/corpus/<target> are only read; inputs that crash land in
# $FUZZ_OUT/crashes-<target>/ (copy them into the seeds once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(pwd)
out=${FUZZ_OUT:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
cc=${FUZZ_CC:-clang-19}
cxx=${FUZZ_CXX:-clang++-19}

for c in "$cc" "$cxx"; do
  command -v "$c" >/dev/null || { echo "fuzz: $c not found (scripts/install-deps.sh)" >&2; exit 1; }
done

# Configured every time (a few seconds), so the list of targets below is current.
# -O1 with debug information: fast enough to explore, readable reports.
cmake -S . -B "$out" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DSF_SANITIZE=ON -DSF_FUZZ=ON -DSF_TESTS=OFF >/dev/null

known=()
mapfile -t known <"$out/fuzz/targets.txt"
targets=("$@")
((${#targets[@]})) || targets=("${known[@]}")
build=()
for t in "${targets[@]}"; do
  [[ " ${known[*]} " == *" $t "* ]] || { echo "fuzz: unknown target $t (known: ${known[*]})" >&2; exit 1; }
  build+=("fuzz_$t")
done

echo "fuzz: building ${targets[*]}" >&2
cmake --build "$out" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${build[@]}"

for t in "${targets[@]}"; do
  corpus="$out/corpus-$t"
  mkdir -p "$corpus" "$out/crashes-$t"
  echo "fuzz: running $t for ${seconds}s" >&2
  # With several jobs libFuzzer writes fuzz-<n>.log into the working directory:
  # run from the output directory so the logs land there.
  parallel=()
  ((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")
  (cd "$out" && "./fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${parallel[@]}" -artifact_prefix="crashes-$t/" "corpus-$t" "$root/fuzz/corpus/$t")
done
