#!/usr/bin/env bash
# Installs a build folder into a temporary prefix and checks what a desktop sees: the desktop entry
# and the metainfo pass their validators, the icons and resources are in place, and the installed
# program started for a new user keeps its files in the XDG folders.
#   scripts/check-install.sh BUILD_FOLDER
set -euo pipefail
build="$(cd "${1:?a build folder}" && pwd)"
id=org.lumora.Lumora
work="$(mktemp -d)"
app=""
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
expected=(bin/lumora bin/lumora-extract bin/lumora-idm share/lumora/config.json share/lumora/resource/imgs/logo.png
  share/icons/hicolor/16x16/apps/$id.png share/icons/hicolor/256x256/apps/$id.png)
# Built only where QtWebEngine was found.
[ ! -e "$build/lumora-resolve" ] || expected+=(bin/lumora-resolve)
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# The demo's rule names a host the project does not own: no rule is installed.
rules=$(find "$prefix" -path '*/rules*' -o -name '*.json' ! -name config.json | head -n 5)
[ -z "$rules" ] || { echo "a rule is installed: $rules" >&2; exit 1; }

# A new user: no settings yet, started from the menu entry's command in an unrelated folder.
home="$work/home"
mkdir -p "$home"
(cd "$work" && exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" XDG_RUNTIME_DIR="$home" \
  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="lumora.console*.info=true" \
  "$prefix/bin/lumora" >"$work/lumora.log" 2>&1) &
app=$!
for _ in $(seq 600); do
  grep -q '请搜索！' "$work/lumora.log" && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
grep -q '请搜索！' "$work/lumora.log" || { echo "the installed program did not start:" >&2; cat "$work/lumora.log" >&2; exit 1; }
for d in .config/lumora .local/share/lumora .cache/lumora; do
  [ -d "$home/$d" ] || { echo "missing $d" >&2; exit 1; }
done
grep -q '"first_open": true' "$home/.config/lumora/config.json"
echo "install checked: $prefix"
