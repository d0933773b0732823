#!/usr/bin/env bash
# Runs a command on a desktop server of its own, as users run the program:
#   OnDesktop.sh x11 [--dpi N] [--screen WxH] [--wm openbox] -- command...
#   OnDesktop.sh wayland -- command...
# x11 is an Xvfb server, with Xft.dpi set through xrdb and openbox as the window manager when
# asked; wayland is weston's headless backend with the pixman renderer. A server that cannot
# start skips the test, or fails it where ZENTREL_CI=1 (tests/support/Requirement.sh).
set -euo pipefail
source "$(dirname "$0")/Requirement.sh"

kind=$1
shift
dpi="" screen=1280x1024 wm=""
while [ "$1" != "--" ]; do
  case $1 in
    --dpi) dpi=$2 ;;
    --screen) screen=$2 ;;
    --wm) wm=$2 ;;
    *) echo "OnDesktop.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
shift

scratch=$(mktemp -d -t zentrel-desktop-XXXXXX)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT

cannot() {
  for log in "$scratch"/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; } >&2; done
  skip_or_fail "OnDesktop.sh: $1"
}

# Polls until the command holds, for at most 15 s.
wait_for() {
  for _ in $(seq 150); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

case $kind in
  x11)
    command -v Xvfb >/dev/null || cannot "Xvfb is missing; scripts/install-deps.sh installs it"
    exec {numbers}<> <(:)
    Xvfb -displayfd "$numbers" -nolisten tcp -noreset -screen 0 "${screen}x24" \
      >"$scratch/xvfb.log" 2>&1 &
    pids+=($!)
    read -r -t 15 -u "$numbers" number || cannot "Xvfb gave no display number"
    export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
    if [ -n "$dpi" ]; then
      echo "Xft.dpi: $dpi" | xrdb -merge - || cannot "xrdb could not set Xft.dpi"
    fi
    if [ -n "$wm" ]; then
      "$wm" >"$scratch/$wm.log" 2>&1 &
      pids+=($!)
      wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        cannot "$wm did not start"
    fi
    ;;
  wayland)
    command -v weston >/dev/null || cannot "weston is missing; scripts/install-deps.sh installs it"
    weston --backend=headless-backend.so --use-pixman --socket=wayland-zentrel --idle-time=0 \
      --width="${screen%x*}" --height="${screen#*x}" >"$scratch/weston.log" 2>&1 &
    pids+=($!)
    wait_for test -S "$XDG_RUNTIME_DIR/wayland-zentrel" || cannot "weston did not start"
    export WAYLAND_DISPLAY=wayland-zentrel QT_QPA_PLATFORM=wayland
    # The headless backend has no seat; Qt 6.4's Wayland text input then dereferences the
    # missing input device when a list takes the focus. A user's compositor always has a seat.
    export QT_IM_MODULE=compose
    ;;
  *) echo "OnDesktop.sh: unknown desktop $kind" >&2; exit 2 ;;
esac

"$@"
