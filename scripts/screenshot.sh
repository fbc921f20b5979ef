#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window of `pannotar --demo` (two simulated displays, the
# example message of slot 1 in the editor) on a private X server. Builds nothing: run
# scripts/build.sh first, or point BUILD_DIR at another build folder. Needs Xvfb, xwininfo and
# ImageMagick's import. With a menu item and a window title it opens that item's dialog in the demo
# and takes the dialog instead (docs/settings-dialog.png: N61 Dialog; docs/copy-dialog.png: N41 Copy).
#   scripts/screenshot.sh [OUTPUT.png [MENU_ITEM WINDOW_TITLE]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
program=$build/bin/pannotar
out=${1:-docs/screenshot.png}
title="Pannotar 4.3.4"
open_args=()
if [ $# -ge 3 ]; then
  open_args=(--open "$2")
  title=$3
fi
if [ ! -x "$program" ]; then
  echo "screenshot: $program is not built" >&2
  exit 1
fi

# A display number nobody uses: neither a lock file nor a socket.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
  n=$((n + 1))
  if [ "$n" -ge 190 ]; then
    echo "screenshot: no free X display number" >&2
    exit 1
  fi
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  # Only the two processes started here, by their PIDs. The demo's simulators end with the
  # program (they are told when their parent goes).
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
ready=""
for _ in $(seq 100); do
  if [ -S "/tmp/.X11-unix/X$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
    ready=yes
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "screenshot: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$n"

mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" "$program" --demo --config-dir "$work/config" "${open_args[@]}" \
  >"$work/demo.log" 2>&1 &
app_pid=$!

found=""
for _ in $(seq 150); do
  if xwininfo -name "$title" >/dev/null 2>&1; then
    found=yes
    break
  fi
  if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$found" ]; then
  echo "screenshot: the window \"$title\" did not appear" >&2
  cat "$work/demo.log" >&2
  exit 1
fi
# The first activation loads the configuration and lists the slots; give it time to paint.
sleep 2

mkdir -p "$(dirname "$out")"
import -window "$title" -strip "$out"
echo "screenshot: $out ($(stat -c %s "$out") bytes)"
