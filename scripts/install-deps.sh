#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and nothing when
# all of them are already present. Safe to run on every build.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libssl-dev libicu-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libcurl4-openssl-dev libsecret-1-dev
  qt6-base-dev libqt6svg6 qt6-multimedia-dev
  # tests
  sqlite3 ffmpeg espeak-ng fonts-dejavu-core
  libcpp-httplib-dev gnome-keyring dbus libsecret-tools openssl
  xvfb xauth openbox x11-utils desktop-file-utils shared-mime-info locales
  pulseaudio pulseaudio-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update </dev/null
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
