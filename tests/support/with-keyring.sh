#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a fresh home, a session bus that ends with the
# command, and a keyring daemon unlocked with a password on its input.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export LUMORA_TEST_KEYRING=1
exec dbus-run-session -- bash -c 'printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' keyring "$@"
