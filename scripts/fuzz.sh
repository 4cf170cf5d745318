#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ and runs each for the given seconds (default 15) on a
# copy of its seed corpus, so the repository is never modified. Fails on the first target that
# finds a crash; its reproducer is kept in build-fuzz/findings/.
#   scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
# A fixed seed makes the short run of the test command repeatable; set another for longer hunts.
seed="${LUMORA_FUZZ_SEED:-1}"
shift || true
build="$root/build-fuzz"
jobs="$(nproc)"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
echo "=== build-fuzz: configure and build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DLUMORA_WERROR=ON -DLUMORA_BUILD_FUZZ=ON -DLUMORA_BUILD_TESTS=OFF -DLUMORA_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz_all -j"$jobs"

# Inputs longer than this add run time but no new paths to these readers; the per-number episode
# reader and the walk-back media scan are quadratic by design, so their targets stay shorter.
max_len() {
  case "$1" in
    fuzz_episodescan | fuzz_candidates | fuzz_mediascan) echo 4096 ;;
    *) echo 65536 ;;
  esac
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
  echo "=== $t: ${seconds}s"
  cp -r "$root/fuzz/corpus/$t" "$work/$t"
  if ! (cd "$work" && "$build/fuzz/$t" "$work/$t" -max_total_time="$seconds" -seed="$seed" -max_len="$(max_len "$t")" \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    2>"$work/$t.log"); then
    tail -n 60 "$work/$t.log"
    echo "=== $t found a crash; reproducer in $build/findings/"
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$work/$t.log" || true
done
echo "=== fuzzing: no findings"
