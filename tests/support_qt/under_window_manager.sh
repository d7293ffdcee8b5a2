#!/usr/bin/env bash
# Runs a test program on its own X server with a window manager, as the programs run on a user's
# desktop: which window gets the keyboard when one is shown is the window manager's decision, not
# the test's. Exits 77 (the test is skipped) when the X server or the window manager is missing.
#   under_window_manager.sh PROGRAM [ARGS...]
set -u
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
  echo "skipped: Xvfb and openbox are not installed"
  exit 77
fi
dir=$(mktemp -d)
xpid=""
wmpid=""
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# The server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
xpid=$!
for _ in $(seq 1 400); do
  [ -s "$dir/display" ] && break
  kill -0 "$xpid" 2>/dev/null || break
  sleep 0.025
done
if [ ! -s "$dir/display" ]; then
  echo "the X server did not start:"; cat "$dir/server.log"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
# The window manager runs its start-up command once it manages the screen.
openbox --sm-disable --startup "touch $dir/ready" >"$dir/wm.log" 2>&1 &
wmpid=$!
for _ in $(seq 1 400); do
  [ -e "$dir/ready" ] && break
  kill -0 "$wmpid" 2>/dev/null || break
  sleep 0.025
done
if [ ! -e "$dir/ready" ]; then
  echo "the window manager did not start:"; cat "$dir/wm.log"
  exit 1
fi
# Under the leak checker, what the desktop's libraries keep is not reported as the program's.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/window_system_leaks.supp"
QT_QPA_PLATFORM=xcb "$@"
