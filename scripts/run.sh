#!/usr/bin/env bash
# Builds Lumora and starts it beside the demo sites, so that a first search works offline.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

build="$root/build"
cmake -S "$root" -B "$build" -DLUMORA_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_BUILD_TESTS=OFF \
  -DLUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumora lumora-demo-sites

log="$build/demo-sites.log"
"$build/lumora-demo-sites" --port 0 --log "$build/demo-requests.log" >"$log" 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q 'listening on' "$log" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/.*listening on //p' "$log")
[ -n "$address" ] || { echo "the demo sites did not start:" >&2; cat "$log" >&2; exit 1; }

# The program keeps its real host names and reaches them through the demo sites as a proxy. The
# demo speaks plain HTTP only, so the release-notes page, the demo's rule repository and the anime
# database are asked for without TLS.
printf '{"proxy": "%s", "UPDATE_PAGE_URL": "http://lumora.example.org/releases.html", "RULES_REPOSITORY": "http://lumora.example.org/rules/", "BANGUMI_API": "http://api.bgm.tv", "DANMAKU_API": "http://api.danmaku-demo.net"}\n' "$address" \
  >"$build/user data/endpoints.json"
# Players reach the sample videos through the demo sites too.
export http_proxy="$address"
echo "demo sites at $address; requests are logged in $build/demo-requests.log"

cd "$build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display found: starting under xvfb-run" >&2
  xvfb-run -a ./lumora "$@"
else
  ./lumora "$@"
fi
