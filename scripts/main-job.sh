#!/usr/bin/env bash
# The main job on a built tree (scripts/demo.sh sets up and builds first):
#   1. print a PDF to the virtual printer "Orvalis" on a private CUPS server
#      and take the capture the backend writes (or, where a private CUPS
#      server cannot run, the bundled capture samples/orvalis-sample.prn);
#   2. import it and show what it holds (plrtool: pages as PNG, a ".plr");
#   3. let Lumwatch take the capture from its watched folder and start the
#      sender with the moved file, as it starts Pelodesk for a user;
#   4. send it with faxsend to the local fax service simulator (faxsim) with
#      real-time follow-up, and show what faxsim received.
# Everything lands in OUT (default build/demo). The system's CUPS, settings
# and spool are never touched.
#
# usage: scripts/main-job.sh [BUILD_DIR [OUT]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/dev}" && pwd)
out=${2:-$top/build/demo}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

step() { echo; echo "=== $*"; }

step "1. print to \"Orvalis\" on a private CUPS server"
capture="$out/print/capture.prn"
status=0
"$top/scripts/demo-print.sh" "$build" "$out/print" || status=$?
if [ "$status" -eq 3 ]; then
    echo "main job: going on with the bundled capture samples/orvalis-sample.prn"
    mkdir -p "$out/print"
    cp "$top/samples/orvalis-sample.prn" "$capture"
elif [ "$status" -ne 0 ]; then
    echo "main job: printing failed (exit $status)" >&2
    exit "$status"
fi

step "2. import the capture"
"$build/plrfile/plrtool" info "$capture" | head -n 40
"$build/plrfile/plrtool" import "$capture" "$out/capture.plr"
pages=$("$build/plrfile/plrtool" info "$out/capture.plr" | sed -n 's/^ *"pageCount": \([0-9][0-9]*\),$/\1/p')
for ((n = 1; n <= ${pages:-0}; n++)); do
    "$build/plrfile/plrtool" render "$out/capture.plr" "$n" "$out/page-$n.png"
done
echo "pages: $pages, as PNG in $out/page-N.png; document $out/capture.plr"

step "3. Lumwatch takes the capture and starts the sender"
export ORVALIS_ROOT="$out/settings"
mkdir -p "$ORVALIS_ROOT" "$out/inbox" "$out/taken"
handoff="$out/handoff.path"
cat > "$ORVALIS_ROOT/user.toml" <<TOML
["Software\\\\Tessaly\\\\Lumwatch\\\\config"]
path_in = "$out/inbox"
extent = ".prn"
path_out = "$out/taken"
exec = "$top/scripts/demo-handoff.sh"
SplashScreen = 0
TOML
lumwatch="$build/stage/lumwatch"
[ -x "$lumwatch" ] || lumwatch="$build/lumwatch/lumwatch"
# The backend writes a job without its extension and renames it at the end;
# the watcher takes a file renamed into place (changed after its last write)
# at once, so the copy keeps the capture's older write time.
cp -p "$capture" "$out/inbox/1-job-1"
mv "$out/inbox/1-job-1" "$out/inbox/1-job-1.prn"
# One scan of the watched folder, as each tick of the tray program does.
ORVALIS_DEMO_HANDOFF="$handoff" QT_QPA_PLATFORM=offscreen "$lumwatch" --once > "$out/lumwatch.log" 2>&1 || true
sed 's/\r$//' "$out/lumwatch.log"
if [ ! -s "$handoff" ]; then
    echo "main job: Lumwatch did not hand the capture over; its output:" >&2
    cat "$out/lumwatch.log" >&2
    exit 1
fi
moved=$(cat "$handoff")
echo "Lumwatch moved the capture to $moved and started the sender with it"

step "4. send it to the local fax service simulator"
unset ORVALIS_ROOT
"$top/scripts/demo-send.sh" "$build" "$out/send" "$moved"
received=$(find "$out/send/faxsim" -name '*.tif' -type f | sort | head -n 1)
if [ -n "$received" ] && [ -x /usr/bin/convert ]; then
    /usr/bin/convert "$received[0]" -resize 50% "$out/received-page-1.png"
    echo "first received page as PNG: $out/received-page-1.png"
fi
echo
echo "main job: done; everything is in $out"
