#!/usr/bin/env bash
# Tries the README's two commands as a new user would: in a minimal Debian root made by
# mmdebstrap from the archive that this machine's apt uses, with a clean clone of the working
# tree (its uncommitted changes included) and ../shared beside it.
#
#   fresh-machine.sh [--release bookworm|trixie] [--keep] [--mode full|ci13]
#
# full (the default): the start command under Xvfb until the window shows, then the test
# command. ci13 (Debian 13 by default): the test command for the Release preset alone, without
# the formatting: the build with -Werror, its suite and the package's build, install and purge. Both run with
# ZENTREL_CI=1, so that a test which cannot run fails. Prints the packages and the MB under
# /usr after each step, the seconds to the window and of the tests, and the result.
#
# Runs as root, in a mount namespace of its own: the root is a mount point of its own (the
# namespaced tests call `mount --make-rslave /`), with proc, sys, dev, /dev/pts, /dev/shm and
# /run of its own. Every process of the root runs in a cgroup that is killed at the end, and the
# mounts go with the namespace, so nothing of a run is left, whatever stops it; the package
# test's installs stay inside the root. The root is removed unless --keep. The downloaded
# packages are kept per release in $ZENTREL_FRESH_CACHE (default /var/cache/zentrel-fresh) and
# reused by the next run. Logs go to build/fresh-<release>-<mode>.
source "$(dirname "$0")/lib.sh"
# The whole script is read before it runs: a run lasts long, and the file may change meanwhile.
{

usage() {
  echo "usage: $0 [--release bookworm|trixie] [--keep] [--mode full|ci13]" >&2
  exit 2
}
arguments=("$@")
release=
keep=0
mode=full
while [ $# -gt 0 ]; do
  case $1 in
    --release) release=${2:-}; shift 2 || usage ;;
    --keep) keep=1; shift ;;
    --mode) mode=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
if [ -z "$release" ]; then
  release=$host_release
  [ "$mode" = ci13 ] && release=trixie
fi
case $release in bookworm | trixie) ;; *) usage ;; esac
case $mode in full | ci13) ;; *) usage ;; esac
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh needs root" >&2; exit 1; }

# Every mount below lives in this namespace and ends with it.
if [ -z "${ZENTREL_FRESH_NAMESPACE:-}" ]; then
  exec env ZENTREL_FRESH_NAMESPACE=1 unshare --mount --propagation private \
    "$PWD/scripts/fresh-machine.sh" "${arguments[@]}"
fi

command -v mmdebstrap >/dev/null || apt_get install -y -qq mmdebstrap

# archive_uri SUITE: where this machine's apt takes SUITE from.
archive_uri() {
  # shellcheck disable=SC2016 # apt's own fields, not the shell's
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Identifier: Packages' |
    awk -v suite="$1" '$1 == suite { print $2; exit }'
}
archive=$(archive_uri "$host_release")
security=$(archive_uri "$host_release-security")
[ -n "$archive" ] && [ -n "$security" ] || {
  echo "no Debian archive for $host_release in apt's sources" >&2
  exit 1
}

cache=${ZENTREL_FRESH_CACHE:-/var/cache/zentrel-fresh}/$release
logs=$PWD/build/fresh-$release-$mode
mkdir -p "$cache/archives/partial" "$logs"
rm -f "$logs"/*.log
xvfb=
host_package=$(dpkg-query -W -f='${Status}' zentrel 2>/dev/null || true)

# end_root_processes: kills every process started in the root and waits until they are gone.
end_root_processes() {
  echo 1 >"$cgroup/cgroup.kill"
  for _ in $(seq 100); do
    grep -q '^populated 0' "$cgroup/cgroup.events" && return
    sleep 0.1
  done
  echo "processes of the root outlived the kill" >&2
  return 1
}

# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local status=$?
  [ -z "$xvfb" ] || { kill "$xvfb"; wait "$xvfb" || true; }
  end_root_processes || status=1
  rmdir "$cgroup" || status=1
  if findmnt -R "$root" >/dev/null; then umount -R "$root" || umount -R -l "$root" || status=1; fi
  if grep -q " ${root}[/ ]" /proc/self/mountinfo; then
    echo "still mounted under $root: the root is kept" >&2
    status=1
  elif [ "$keep" -eq 1 ]; then
    echo "root kept: $root"
  else
    rm -rf --one-file-system "$root"
  fi
  if [ "$(dpkg-query -W -f='${Status}' zentrel 2>/dev/null || true)" != "$host_package" ]; then
    echo "the host's zentrel package changed during the run" >&2
    status=1
  else
    echo "the host's zentrel package is as before: ${host_package:-not installed}"
  fi
  exit "$status"
}
cgroup=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)/zentrel-fresh-$$
mkdir "$cgroup"
root=$(mktemp -d "/var/tmp/zentrel-fresh-$release-XXXXXX") || { rmdir "$cgroup"; exit 1; }
trap cleanup EXIT
trap 'exit 130' INT TERM
# A system's / is open to every user: the package test's normal user, apt's downloads.
chmod 0755 "$root"

# census STEP: the root's installed packages and the MB under its /usr, after STEP.
census() {
  local packages megabytes
  # shellcheck disable=SC2016 # dpkg's own fields, not the shell's
  packages=$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')
  megabytes=$(du -sm --one-file-system "$root/usr" | cut -f1)
  printf '%-16s %5d packages %6d MB under /usr\n' "$1:" "$packages" "$megabytes"
}

# in_root BOUND COMMAND [ENV=VALUE...]: COMMAND run by bash in the clone, inside the root and its
# cgroup, with a clean environment, for at most BOUND seconds.
in_root() {
  local bound=$1 command=$2
  shift 2
  sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$cgroup" \
    timeout --kill-after=30 "$bound" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ZENTREL_CI=1 "$@" \
    bash -c "cd /root/zentrel && $command"
}

echo "=== fresh $release root from $archive ($mode), packages cached in $cache"
started=$(date +%s)
# dpkg without fsync in the throwaway root, whose files need not outlive a crash: its installs
# go faster.
mmdebstrap --quiet --variant=apt --include=git,ca-certificates --dpkgopt=force-unsafe-io \
  --skip=download/empty --skip=essential/unlink \
  --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"" \
  --setup-hook="sync-in $cache/archives /var/cache/apt/archives" \
  --customize-hook="sync-out /var/cache/apt/archives $cache/archives" \
  "$release" "$root" \
  "deb $archive $release main" "deb $archive $release-updates main" \
  "deb $security $release-security main" >"$logs/mmdebstrap.log" 2>&1 ||
  { cat "$logs/mmdebstrap.log"; exit 1; }
echo "root made in $(($(date +%s) - started)) s"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
mount -t tmpfs -o nosuid,nodev,mode=0755 run "$root/run"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"

git clone -q "$PWD" "$root/root/zentrel"
copy_worktree "$root/root/zentrel"
git ls-files -z --deleted | (cd "$root/root/zentrel" && xargs -0 -r rm -f --)
cp -a ../shared "$root/root/shared"
census base

result=0
if [ "$mode" = full ]; then
  # The window shows on an X server of this machine: the root shares its network namespace,
  # so Xlib reaches the server's abstract socket without a file in the root's /tmp.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$logs/display" 2>"$logs/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$logs/display" ] && break; sleep 0.1; done
  [ -s "$logs/display" ] || { cat "$logs/xvfb.log"; exit 1; }
  display=:$(cat "$logs/display")
  echo "=== start command (X server $display)"
  started=$(date +%s)
  in_root 1800 scripts/start.sh DISPLAY="$display" >"$logs/start.log" 2>&1 &
  start=$!
  shown=
  while [ -z "$shown" ] && kill -0 "$start" 2>/dev/null; do
    DISPLAY=$display xdotool search --onlyvisible --class org.zentrel.Zentrel >/dev/null 2>&1 &&
      shown=$(($(date +%s) - started))
    sleep 1
  done
  end_root_processes
  wait "$start" || true
  kill "$xvfb"
  wait "$xvfb" || true
  xvfb=
  census "start command"
  if [ -n "$shown" ]; then
    echo "window shown after $shown s"
  else
    echo "NO WINDOW: the start command ended after $(($(date +%s) - started)) s; its log ends:"
    tail -n 30 "$logs/start.log"
    result=1
  fi
  test_command=scripts/test.sh
else
  # The formatting is the Debian 12 leg's: clang-format 19 lays some lambdas and braced
  # initialisers out otherwise than clang-format 14.
  test_command="scripts/test.sh --no-format default"
fi

echo "=== test command: $test_command"
started=$(date +%s)
status=0
# In the background, so that a signal ends the wait at once and the trap ends the tests.
in_root 7200 "$test_command" >"$logs/test.log" 2>&1 &
tests=$!
tail -n +1 -f --pid="$tests" "$logs/test.log" &
shown_log=$!
wait "$tests" || status=$?
wait "$shown_log"
seconds=$(($(date +%s) - started))
end_root_processes
census "test command"
read -r passed skipped failed < <(ctest_counts "$logs/test.log")
echo "tests: $passed passed, $skipped skipped, $failed failed, in $seconds s"
if [ "$status" -ne 0 ]; then
  echo "THE TEST COMMAND FAILED ($status); not passed:"
  ctest_outcomes "$logs/test.log" | grep -v '^Passed' || true
  result=1
fi
echo "=== $release, $mode: $([ "$result" -eq 0 ] && echo passed || echo FAILED); logs in $logs"
exit "$result"
}
