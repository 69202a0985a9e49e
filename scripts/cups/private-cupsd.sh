#!/usr/bin/env bash
# Prepares the folder of a private CUPS server (configuration from the
# templates beside this script, private folders, a ServerBin of symlinks to
# the system's filters and cups-exec), so that
#   cupsd -f -c ROOT/etc/cupsd.conf -s ROOT/etc/cups-files.conf
# runs with nothing outside ROOT. It never touches the system's own CUPS.
#
# usage: private-cupsd.sh ROOT PORT ORVALIS_ROOT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:?usage: private-cupsd.sh ROOT PORT ORVALIS_ROOT}
port=${2:?port}
orvalis_root=${3:?orvalis root}
case "$root" in /*) ;; *) echo "private-cupsd.sh: ROOT must be absolute" >&2; exit 2 ;; esac
case "$port" in ''|*[!0-9]*) echo "private-cupsd.sh: PORT must be a number" >&2; exit 2 ;; esac

# The spooler's user (lp) runs the filters: it must reach the folders.
mkdir -p "$root"/{etc/ppd,spool,tmp,cache,run,log,serverbin/{backend,filter,daemon}}
chmod 0755 "$root" "$root"/{etc,run,log,cache,serverbin,serverbin/backend,serverbin/filter,serverbin/daemon}
chmod 01777 "$root/tmp"
for f in /usr/lib/cups/filter/*; do
  ln -sfn "$f" "$root/serverbin/filter/$(basename "$f")"
done
# Without cups-exec every job fails with a misleading "Unable to fork".
ln -sfn /usr/lib/cups/daemon/cups-exec "$root/serverbin/daemon/cups-exec"
for f in /usr/lib/cups/cgi-bin /usr/lib/cups/notifier /usr/lib/cups/monitor; do
  [ -e "$f" ] && ln -sfn "$f" "$root/serverbin/$(basename "$f")"
done

fill() {
  sed -e "s|@ROOT@|$root|g" -e "s|@PORT@|$port|g" -e "s|@ORVALIS_ROOT@|$orvalis_root|g" "$1"
}
fill "$here/cupsd.conf.in" > "$root/etc/cupsd.conf"
fill "$here/cups-files.conf.in" > "$root/etc/cups-files.conf"
