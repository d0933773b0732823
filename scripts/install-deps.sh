#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zentrel need, if missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libjpeg62-turbo-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  iproute2 procps util-linux libcap2-bin
  xvfb xauth desktop-file-utils appstream binutils
  xdotool libx11-dev
  openbox x11-utils x11-xserver-utils weston qt6-wayland adwaita-qt6
  dpkg-dev lintian man-db
  dbus at-spi2-core python3-pyatspi
  stress-ng
  libseccomp-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
