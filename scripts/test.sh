#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite twice: a plain build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build, checks the installed program after the plain
# one; then runs every fuzz target briefly. First the layout of every C++ file is checked against
# .clang-format and the Windows branches are compiled for Windows, syntax only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc)"
bash "$root/scripts/check-format.sh"
bash "$root/scripts/check-windows.sh"

run_suite() {
  local dir="$1"; shift
  echo "=== $(basename "$dir"): configure and build"
  cmake -S "$root" -B "$dir" -DLUMORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== $(basename "$dir"): tests"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
}

run_suite "$root/build-test" -DCMAKE_BUILD_TYPE=Debug
echo "=== install: desktop entry, metainfo, files of a new user"
bash "$root/scripts/check-install.sh" "$root/build-test"
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_BUILD_BENCH=OFF
bash "$root/scripts/fuzz.sh" 15
