#!/usr/bin/env bash
# Sends a document to the local fax service simulator and follows it:
#   scripts/demo-send.sh BUILD_DIR OUT_DIR DOCUMENT
# Starts faxsim on a free loopback port (data in OUT_DIR/faxsim), sends
# DOCUMENT (a .plr file or a captured print job) with faxsend and real-time
# follow-up, prints the follow-up as it happens, then where the received TIFF
# and the account page are, and stops faxsim (by the pid it started).
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR DOCUMENT" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
document=$3
faxsim="$build/faxsim/faxsim"
faxsend="$build/faxsend/faxsend"
for program in "$faxsim" "$faxsend"; do
    if [ ! -x "$program" ]; then
        echo "demo-send: $program is missing; build the faxsim and faxsend targets first" >&2
        exit 2
    fi
done
if [ ! -r "$document" ]; then
    echo "demo-send: cannot read $document" >&2
    exit 2
fi

user=demo
group=demo
rm -rf "$out/faxsim" "$out/settings"
mkdir -p "$out/faxsim" "$out/settings"
# The password goes to faxsim and faxsend in files readable by this user
# only, never on a command line.
umask 077
password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$password" > "$out/settings/password"

# faxsim prints its session port on its first line and the account pages'
# address on the line that starts with "http".
log="$out/faxsim.log"
printf '%s:%s:%s:5000\n' "$user" "$group" "$password" > "$out/settings/accounts"
"$faxsim" --port 0 --http-port 0 --data "$out/faxsim" \
    --accounts-file "$out/settings/accounts" > "$log" 2>&1 &
faxsim_pid=$!
stop_faxsim() {
    if kill -0 "$faxsim_pid" 2>/dev/null; then
        kill "$faxsim_pid"
        wait "$faxsim_pid" 2>/dev/null || true
    fi
}
trap stop_faxsim EXIT

port=""
http=""
for _ in $(seq 1 100); do
    if ! kill -0 "$faxsim_pid" 2>/dev/null; then
        echo "demo-send: faxsim ended early:" >&2
        cat "$log" >&2
        exit 1
    fi
    port=$(head -n 1 "$log" | tr -dc '0-9')
    http=$(awk '$1 == "http" { print $2; exit }' "$log")
    if [ -n "$port" ] && [ -n "$http" ]; then
        break
    fi
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "demo-send: faxsim did not report its port" >&2
    exit 1
fi
echo "faxsim: listening on 127.0.0.1:$port (pid $faxsim_pid)"

# The settings store of the run stays under OUT_DIR, so the user's own
# settings are neither read nor changed.
status=0
ORVALIS_ROOT="$out/settings" "$faxsend" \
    --server "127.0.0.1:$port" --user "$user" --group "$group" \
    --password-file "$out/settings/password" \
    --to "+33140000001" --follow-up --comment "demo" \
    "$document" || status=$?

# faxsim writes the received copies after it answered the sender, and
# announces the job with its TIFF once they are written.
if [ "$status" -eq 0 ]; then
    for _ in $(seq 1 600); do
        if grep -q ' tiff ' "$log" || ! kill -0 "$faxsim_pid" 2>/dev/null; then
            break
        fi
        sleep 0.05
    done
fi

echo
tiff=$(find "$out/faxsim" -name '*.tif*' -type f | sort | head -n 1)
if [ -n "$tiff" ]; then
    echo "received TIFF: $tiff"
else
    echo "received TIFF: none"
fi
if [ -n "$http" ]; then
    echo "account page: http://127.0.0.1:$http/cgi-bin/solde.cgi?PSEUDO=$user&GFA=$group"
    echo "history page: http://127.0.0.1:$http/cgi-bin/stat.cgi?PSEUDO=$user&GFA=$group&UNIQUE=2"
fi
stop_faxsim
trap - EXIT
echo "faxsim: stopped"
exit "$status"
