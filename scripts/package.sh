#!/usr/bin/env bash
# Builds the Debian package of Zentrel with dpkg-buildpackage and debhelper from debian/:
# <out>/zentrel_<version>_<architecture>.deb and its zentrel-dbgsym package. Installs only the
# package's build dependencies, builds only what the package ships, and says how long it took.
#
#   package.sh [--out <folder>] [--maintainer "Name <address>"] [--jobs <n>]
#
# The source files of the work tree (those git knows of or would take) are copied to
# <out>/zentrel-<version>/, with the time of the copy as their times, as a fresh checkout has,
# and built there, so that the work tree keeps no build leftovers and
# the packages land in <out> (default build/package). --maintainer replaces the one of
# debian/control, as the package test does to know its own packages.
source "$(dirname "$0")/lib.sh"

out=build/package
maintainer=
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --maintainer) maintainer=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--out <folder>] [--maintainer \"Name <address>\"] [--jobs <n>]" >&2; exit 2 ;;
  esac
done

started=$(date +%s)

install_build_dependencies

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree="$out/zentrel-$upstream"
rm -rf "$tree" "$out"/zentrel*_"$version"_*.deb "$out"/zentrel_"$version"_*.{buildinfo,changes}
mkdir "$tree"
copy_worktree "$tree"
if [ -n "$maintainer" ]; then
  sed -i "s|^Maintainer: .*|Maintainer: $maintainer|" "$tree/debian/control"
fi

(cd "$tree" && dpkg-buildpackage -b -us -uc -j"$jobs")

ls "$out"/zentrel*_"$version"_*.deb
echo "package.sh: the package took $(($(date +%s) - started)) s to build"
