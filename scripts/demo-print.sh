#!/usr/bin/env bash
# The print path on a private CUPS server: starts cupsd on 127.0.0.1 with all
# its folders under OUT_DIR, installs the printer "Orvalis" with orvalis-setup,
# prints scripts/cups/test-page.pdf to it, waits for the capture, copies it to
# OUT_DIR/capture.prn and says where it landed, then uninstalls the printer
# and stops that cupsd (by its pid). The system's own CUPS is never touched.
#
# usage: scripts/demo-print.sh BUILD_DIR OUT_DIR
# exit: 0 done, 1 failed, 3 a private cupsd cannot run here (the reason is printed)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "demo-print: a private cupsd must run as root (it becomes lp and runs the backend as root); skipped"
  exit 3
fi
build=$(cd "${1:?usage: demo-print.sh BUILD_DIR OUT_DIR}" && pwd)
mkdir -p "${2:?usage: demo-print.sh BUILD_DIR OUT_DIR}"
out=$(cd "$2" && pwd)

for need in /usr/sbin/cupsd /usr/bin/lp /usr/bin/lpstat /usr/bin/gs /usr/lib/cups/filter/gstoraster /usr/lib/cups/daemon/cups-exec; do
  if [ ! -x "$need" ]; then
    echo "demo-print: $need is missing (cups-daemon, cups-client, cups-filters, ghostscript); skipped"
    exit 3
  fi
done
setup="$build/stage/orvalis-setup"
printer_dir="$build/stage/printer"
for need in "$setup" "$printer_dir/kst" "$printer_dir/rastertoorvalis" "$printer_dir/Orvalis.ppd"; do
  [ -e "$need" ] || { echo "demo-print: $need is not built"; exit 1; }
done

run=$(mktemp -d /tmp/orvalis-demo-print-XXXXXX)
chmod 0755 "$run"
mkdir -p "$run/orvalis" "$run/spool"
chmod 0755 "$run/orvalis" "$run/spool"
cupsd_pid=
cleanup() {
  if [ -n "$cupsd_pid" ]; then
    kill "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  cp "$run/cups/log/error_log" "$out/cups-error_log" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# A free loopback port.
port=
for try in $(seq 1 50); do
  p=$(( 20000 + (RANDOM % 20000) ))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { echo "demo-print: no free port"; exit 1; }

"$top/scripts/cups/private-cupsd.sh" "$run/cups" "$port" "$run/orvalis"
/usr/sbin/cupsd -f -c "$run/cups/etc/cupsd.conf" -s "$run/cups/etc/cups-files.conf" &
cupsd_pid=$!
export CUPS_SERVER="$run/cups/run/cups.sock"
for i in $(seq 1 100); do
  if lpstat -r 2>/dev/null | grep -q "is running"; then break; fi
  sleep 0.05
done
lpstat -r 2>/dev/null | grep -q "is running" || { echo "demo-print: the private cupsd did not start"; exit 1; }
echo "demo-print: private cupsd (pid $cupsd_pid) on 127.0.0.1:$port and $CUPS_SERVER"

export ORVALIS_ROOT="$run/orvalis"
export ORVALIS_CUPS_SERVERBIN="$run/cups/serverbin"
export ORVALIS_CUPS_DRIVERDIR="$run/cups/drivers"
export ORVALIS_HEADLESS=1
"$setup" install "$printer_dir" --path "$run/spool" --ext .prn

user=$(id -un)
lp -d Orvalis "$top/scripts/cups/test-page.pdf"
capture=
for i in $(seq 1 300); do
  capture=$(find "$run/spool/$user" -maxdepth 1 -name '*.prn' 2>/dev/null | head -n 1)
  [ -n "$capture" ] && break
  sleep 0.1
done
if [ -z "$capture" ]; then
  echo "demo-print: no capture arrived; the server's log is in $out/cups-error_log"
  exit 1
fi
cp "$capture" "$out/capture.prn"
echo "demo-print: the job landed as $capture ($(stat -c %s "$capture") bytes, mode $(stat -c %a "$capture"))"
echo "demo-print: copied to $out/capture.prn"

"$setup" uninstall
echo "demo-print: printer removed, stopping cupsd"
