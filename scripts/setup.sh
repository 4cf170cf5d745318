#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need. Idempotent.
set -euo pipefail
PKGS=(
  cmake g++ make pkg-config
  clang libclang-rt-14-dev clang-format
  qtbase5-dev qtmultimedia5-dev libqt5multimedia5-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libcurl4-openssl-dev nlohmann-json3-dev zlib1g-dev libxml2-dev libgumbo-dev
  fonts-wqy-microhei xvfb xauth openbox x11-utils python3
  aria2 ffmpeg
  g++-mingw-w64-x86-64
  libqt5sql5-sqlite mpv vlc-bin vlc-plugin-base
  desktop-file-utils appstream
  libxml2-utils qtwebengine5-dev
  libsecret-1-dev gnome-keyring dbus-daemon libsecret-tools
  # Qt 6, the default build; Qt 5 above stays for the sanitizer build. uic and moc are in -dev-tools.
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-5compat-dev libqt6sql6-sqlite qt6-webengine-dev
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The download command the batch window can drive in place of IDM (idm_path).
idm_src="$(cd "$(dirname "$0")/.." && pwd)/tools/lumora-idm"
if ! cmp -s "$idm_src" /usr/local/bin/lumora-idm; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO install -D -m 0755 "$idm_src" /usr/local/bin/lumora-idm
fi
