#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zentrel need, if missing: the
# package's build dependencies (debian/control) and the test toolchain. scripts/package.sh
# needs only the former and installs them itself.
source "$(dirname "$0")/lib.sh"

packages=(
  cmake ninja-build g++ pkg-config debhelper
  qt6-base-dev libgl-dev libjpeg-dev libjpeg62-turbo-dev libseccomp-dev libxcb1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format shellcheck
  iproute2 procps util-linux libcap2-bin squashfs-tools
  xvfb xauth desktop-file-utils appstream binutils
  xdotool libx11-dev
  openbox x11-utils x11-xserver-utils weston qt6-wayland adwaita-qt6
  dpkg-dev lintian man-db devscripts faketime diffoscope-minimal
  dbus at-spi2-core python3 python3-pyatspi orca speech-dispatcher
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
fi
# The list above keeps up with debian/control's Build-Depends.
dpkg-checkbuilddeps debian/control
