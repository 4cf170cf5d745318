#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite on both Qt versions: a plain
# build on Qt 6 (checking the installed program after it) and an AddressSanitizer +
# UndefinedBehaviorSanitizer build on Qt 5. The page loader's own suite cannot run under the
# sanitizers, so a plain Qt 5 build of it and its suite alone follows; then every fuzz target runs
# briefly. First the layout of every C++ file is checked against .clang-format and the Windows
# branches are compiled for Windows against the headers of each Qt, syntax only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc)"
bash "$root/scripts/check-format.sh"
bash "$root/scripts/check-windows.sh" 6
bash "$root/scripts/check-windows.sh" 5

# run_suite DIR TARGET TESTS CMAKE-ARGS...: builds TARGET ("all" for everything), runs the tests
# matching TESTS ("" for every one).
run_suite() {
  local dir="$1" target="$2" tests="$3"; shift 3
  echo "=== $(basename "$dir"): configure and build"
  cmake -S "$root" -B "$dir" -DLUMORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target $target
  echo "=== $(basename "$dir"): tests"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" ${tests:+-R "$tests"})
}

run_suite "$root/build-test" all "" -DCMAKE_BUILD_TYPE=Debug -DLUMORA_QT_MAJOR=6
echo "=== install: desktop entry, metainfo, files of a new user"
bash "$root/scripts/check-install.sh" "$root/build-test"
run_suite "$root/build-asan" all "" -DCMAKE_BUILD_TYPE=Debug -DLUMORA_QT_MAJOR=5 -DLUMORA_SANITIZE=ON \
  -DLUMORA_BUILD_BENCH=OFF
run_suite "$root/build-resolve-qt5" "lumora-resolve tst_lumoraresolve" '^core\.tst_lumoraresolve$' \
  -DCMAKE_BUILD_TYPE=Debug -DLUMORA_QT_MAJOR=5 -DLUMORA_BUILD_BENCH=OFF
bash "$root/scripts/fuzz.sh" 15
