#!/usr/bin/env bash
# Installs the Debian packages that Zentrel needs, if missing: debian/control's build
# dependencies and the packages the program runs with (its Depends and Recommends there), then
# the test toolchain. With --run it stops before the test toolchain: what building and running
# need, as scripts/start.sh asks. Every name holds on Debian 12 and Debian 13 alike.
#   install-deps.sh [--run]
source "$(dirname "$0")/lib.sh"

test_toolchain=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev clang-format shellcheck
  iproute2 procps util-linux squashfs-tools
  xvfb xauth desktop-file-utils appstream binutils
  xdotool libx11-dev
  openbox x11-utils x11-xserver-utils weston adwaita-qt6
  dpkg-dev lintian man-db devscripts faketime diffoscope-minimal
  dbus at-spi2-core python3 python3-pyatspi orca speech-dispatcher
  stress-ng
)

# run_time_packages: the Depends and Recommends of the binary package in debian/control, the
# first of each set of alternatives, without versions and without the substitutions that
# dpkg-shlibdeps fills in (the libraries come with their -dev packages here).
run_time_packages() {
  awk '
    /^Package:/ { binary = 1 }
    /^[^ \t]/ { field = binary && /^(Depends|Recommends):/ }
    field { sub(/^[A-Za-z-]+:/, ""); print }
  ' debian/control |
    tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/\$\{[^}]*\}//; s/[[:space:]]//g' | grep -v '^$'
}

# install_missing PACKAGE...: installs those of the packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
}

install_build_dependencies
mapfile -t run_time < <(run_time_packages)
install_missing "${run_time[@]}"
[ "${1:-}" = --run ] || install_missing "${test_toolchain[@]}"
