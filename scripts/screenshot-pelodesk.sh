#!/bin/sh
# Starts Pelodesk from the staged program folder on a private Xvfb display
# with a captured print job, waits for its main window and writes a PNG of it.
#
#   scripts/screenshot-pelodesk.sh BUILD_DIR OUT.png [JOB]
#
# JOB defaults to samples/orvalis-sample.prn. Settings live in a temporary
# ORVALIS_ROOT; the job is copied there under a captured job's name.
set -eu

build=${1:?usage: screenshot-pelodesk.sh BUILD_DIR OUT.png [JOB]}
out=${2:?usage: screenshot-pelodesk.sh BUILD_DIR OUT.png [JOB]}
here=$(cd "$(dirname "$0")/.." && pwd)
job=${3:-$here/samples/orvalis-sample.prn}
stage=$(cd "$build/stage" && pwd)
case $out in /*) ;; *) out=$(pwd)/$out ;; esac

for tool in Xvfb xdotool import; do
    command -v $tool >/dev/null || { echo "screenshot-pelodesk: $tool is missing" >&2; exit 2; }
done
[ -x "$stage/pelodesk" ] || { echo "screenshot-pelodesk: $stage/pelodesk not built" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

export ORVALIS_ROOT="$work/root"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$ORVALIS_ROOT" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$stage/orvalis-setup" branding --program-folder "$stage" >/dev/null
captured="$work/1-job-1.tmp"
cp "$job" "$captured"

# A free display number.
display=77
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
i=0
until xdpyinfo >/dev/null 2>&1 || [ $i -ge 50 ]; do sleep 0.1; i=$((i + 1)); done

QT_QPA_PLATFORM=xcb "$stage/pelodesk" "$captured" >"$work/pelodesk.log" 2>&1 &
app_pid=$!

# Wait for the main window (its title starts with the application caption).
window=
i=0
while [ -z "$window" ] && [ $i -lt 100 ]; do
    window=$(xdotool search --onlyvisible --name "Orvalis" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] || { sleep 0.1; i=$((i + 1)); }
done
[ -n "$window" ] || { echo "screenshot-pelodesk: no window appeared" >&2; cat "$work/pelodesk.log" >&2; exit 1; }
xdotool windowsize "$window" 1000 800 2>/dev/null || true
sleep 1.5
import -window "$window" "$out"
echo "$out"
