#!/usr/bin/env bash
# Every C++ file of ours is laid out as .clang-format says (Debian 12's clang-format 14).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v clang-format >/dev/null || { echo "no clang-format: install it (scripts/setup.sh)" >&2; exit 1; }
cd "$root"
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' \
  'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "=== format: ${#files[@]} files as .clang-format says"
