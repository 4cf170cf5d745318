#!/usr/bin/env bash
# Takes a screenshot of Lumora running beside the demo sites on a virtual screen (Xvfb), e.g. to
# look at a change of the window without a display.
#
#     bash tools/screenshot.sh [--search TEXT] [--click X,Y]... [--wait SECONDS] [BUILD_FOLDER] [OUTPUT.png]
#
# BUILD_FOLDER defaults to build/ of this repository and must hold lumora and lumora-demo-sites
# (cmake --build build --target lumora lumora-demo-sites); OUTPUT defaults to
# /tmp/lumora-screenshot.png and may not lie inside the repository. --search types TEXT into the
# search field and presses Return; --wait is how long to wait after that (or after the window came
# up) for the covers and animations, 4 seconds by default. --click clicks at X,Y of the window
# (after the search, a second apart, in the order given), e.g. to choose a source or open a card.
#
# The program runs in a temporary working folder with copies of the build's resource/ and
# "user data/" (its settings and the demo's rules), so the build's own settings stay untouched;
# first_open is switched off there (no first-run dialog) and the program is pointed at the demo
# sites as its proxy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

search=""
clicks=""
wait_s=4
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --search) search="${2:?--search needs a text}"; shift 2 ;;
    --wait) wait_s="${2:?--wait needs seconds}"; shift 2 ;;
    --click)
      [[ "${2:-}" =~ ^[0-9]+,[0-9]+$ ]] || { echo "--click needs X,Y" >&2; exit 2; }
      clicks="$clicks $2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
build="${positional[0]:-$root/build}"
out="${positional[1]:-/tmp/lumora-screenshot.png}"
[ -d "$build" ] || { echo "no build folder $build" >&2; exit 1; }
build="$(cd "$build" && pwd)"
for exe in lumora lumora-demo-sites; do
  [ -x "$build/$exe" ] || { echo "$build/$exe is missing: build it first" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
case "$out" in
  "$root"/*) echo "the screenshot must not go into the repository: $out" >&2; exit 1 ;;
esac

# Tools for the virtual screen, installed only when missing.
need=()
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v xdotool >/dev/null || need+=(xdotool)
command -v xwininfo >/dev/null || need+=(x11-utils)
command -v import >/dev/null || need+=(imagemagick)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work="$(mktemp -d)"
demo=""
cleanup() {
  if [ -n "$demo" ]; then kill "$demo" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The working folder: resource/ (the build stages it; the repository's copy if it has not yet) and
# the settings with first_open off.
if [ -d "$build/resource" ]; then cp -r "$build/resource" "$work/resource"; else cp -r "$root/resource" "$work/resource"; fi
mkdir -p "$work/user data"
if [ -d "$build/user data/rules" ]; then cp -r "$build/user data/rules" "$work/user data/rules"; fi
settings="$build/user data/config.json"
[ -f "$settings" ] || settings="$root/user data/config.json"
python3 - "$settings" "$work/user data/config.json" <<'EOF'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
except (OSError, ValueError):
    config = {}
config["first_open"] = False
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(config, f, ensure_ascii=False)
EOF

"$build/lumora-demo-sites" --port 0 --log "$work/demo-requests.log" >"$work/demo.log" 2>&1 &
demo=$!
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/.*listening on //p' "$work/demo.log")
  [ -n "$address" ] && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
[ -n "$address" ] || { echo "the demo sites did not start:" >&2; cat "$work/demo.log" >&2; exit 1; }
printf '{"proxy": "%s", "BANGUMI_API": "http://api.bgm.tv", "DANMAKU_API": "http://api.danmaku-demo.net"}\n' "$address" >"$work/user data/endpoints.json"

# Runs on the virtual screen: start the program, wait for its window, search, capture.
cat >"$work/session.sh" <<'EOF'
set -euo pipefail
cd "$WORK"
"$BUILD/lumora" >"$WORK/lumora.log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
window=""
for _ in $(seq 300); do
  kill -0 $app 2>/dev/null || { echo "lumora ended early:" >&2; cat "$WORK/lumora.log" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --pid $app 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window of lumora appeared" >&2; exit 1; }
sleep 1.5 # the welcome page's slide-in
if [ -n "$SEARCH" ]; then
  # No window manager here: give the window the keyboard, then click into the search field, which
  # sits in the middle of the top bar.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool windowfocus --sync "$window" || true
  xdotool mousemove --window "$window" $((WIDTH / 2 - 40)) 35 click 1
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 60 "$SEARCH"
  xdotool key Return
fi
for at in $CLICKS; do
  sleep 1
  xdotool mousemove --window "$window" "${at%,*}" "${at#*,}" click 1
done
sleep "$WAIT"
import -window root "$OUT"
EOF
WORK="$work" BUILD="$build" SEARCH="$search" CLICKS="$clicks" WAIT="$wait_s" OUT="$out" \
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$work/session.sh"
echo "$out"
