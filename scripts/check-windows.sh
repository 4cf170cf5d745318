#!/usr/bin/env bash
# The Windows branches (desktop folder from the registry, notepad, restart, program filter) are never
# built here. This compiles every source file that has one for Windows, syntax only, with the MinGW
# cross compiler against the headers of the Qt being built (6 or 5, as LUMORA_QT_MAJOR; 6 by
# default), so that they cannot rot unseen.
#   scripts/check-windows.sh [6|5]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
major="${1:-6}"
case "$major" in 5 | 6) ;; *) echo "usage: $0 [6|5]" >&2; exit 2 ;; esac
cxx=x86_64-w64-mingw32-g++
command -v "$cxx" >/dev/null || { echo "no $cxx: install g++-mingw-w64-x86-64 (scripts/setup.sh)" >&2; exit 1; }

qt="$(pkg-config --variable=includedir "Qt${major}Core" 2>/dev/null || echo "/usr/include/x86_64-linux-gnu/qt${major}")"
[ -f "$qt/QtCore/qglobal.h" ] || { echo "no Qt $major headers in $qt (scripts/setup.sh)" >&2; exit 1; }
# Only the libraries our headers name may come from /usr/include: all of it would bring glibc's.
extra="$(mktemp -d)"
trap 'rm -rf "$extra"' EXIT
ln -s /usr/include/nlohmann "$extra/nlohmann"
for d in /usr/include/curl /usr/include/x86_64-linux-gnu/curl; do
  if [ -d "$d" ]; then ln -sfn "$d" "$extra/curl"; fi
done

mapfile -t files < <(cd "$root" && grep -rlE 'Q_OS_WIN|_WIN32' --include='*.cpp' src | sort)
[ ${#files[@]} -gt 0 ] || { echo "no Windows branches found under src/" >&2; exit 1; }
status=0
for f in "${files[@]}"; do
  # The Qt headers are the Linux build's: their own warnings under MinGW are not ours.
  if ! (cd "$root" && "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror \
      -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII \
      -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets" -isystem "$qt/QtNetwork" -isystem "$qt/QtSql" -isystem "$qt/QtCore5Compat" \
      -isystem "$extra" -Isrc -Isrc/ui "$f"); then
    echo "=== $f does not compile for Windows" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "=== Windows branches: ${#files[@]} files compile for Windows against Qt $major (syntax only)"
exit $status
