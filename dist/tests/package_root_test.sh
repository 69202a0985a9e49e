#!/bin/sh
# The Debian package's maintainer scripts run for real, in a throwaway root:
# a private mount and process namespace holds an overlay of this machine's
# root whose writes land in a tmpfs, with its own /run and a private cupsd
# that listens only on its own socket there. Nothing reaches the machine: the
# package database, /etc/cups and /usr that dpkg changes are the overlay's,
# and every process started inside ends with the namespace.
#
#   package_root_test.sh BINARY_DIR   builds the package of that build (cpack)
#                                     and runs the cases below
#
# Cases: install adds the printer "Orvalis" and writes the machine settings;
# reinstalling and upgrading keep the printer, the machine settings as set and
# the users' own settings; remove deletes the printer and keeps the settings;
# purge deletes the machine settings and never the users'; a CUPS that is not
# running at install time is no error, and the watcher's first run adds the
# printer once CUPS runs (a user's watcher, whom CUPS does not let add it,
# says the command to run as root instead).
#
# Exit 0 passed, 1 failed, 77 skipped (the reason on standard output).
set -eu

skip() {
    echo "SKIPPED: $*"
    exit 77
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

case "${1:-}" in
--chrooted) ;;
--namespace) ;;
"" | -*)
    echo "usage: $0 BINARY_DIR" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------------------
# Inside the chroot: the cases, against the private cupsd.
if [ "$1" = "--chrooted" ]; then
    deb=$2
    cups_pid=
    trap 'stop_cups' EXIT

    start_cups() {
        /usr/sbin/cupsd -f -c /etc/cups/cupsd.conf -s /etc/cups/cups-files.conf &
        cups_pid=$!
        tries=0
        until lpstat -r 2>/dev/null | grep -q "is running"; do
            kill -0 "$cups_pid" 2>/dev/null || fail "cupsd ended at start (see /var/log/cups/error_log)"
            tries=$((tries + 1))
            [ "$tries" -lt 600 ] || fail "cupsd not ready after 60 s"
            sleep 0.1
        done
    }
    stop_cups() {
        if [ -n "$cups_pid" ]; then
            kill "$cups_pid" 2>/dev/null || true
            wait "$cups_pid" 2>/dev/null || true
            cups_pid=
        fi
    }
    has_printer() { lpstat -p Orvalis >/dev/null 2>&1; }
    setting() { sed -n "s/^\"$1\" = \"\(.*\)\"\$/\1/p" /etc/orvalis/machine.toml; }
    step() { echo "--- $*"; }

    # The system's own configuration, listening only on the private socket.
    sed -e '/^Listen /d' -e '/^Port /d' -e 's/^Browsing .*/Browsing No/' /etc/cups/cupsd.conf >/tmp/cupsd.conf
    echo "Listen /run/cups/cups.sock" >>/tmp/cupsd.conf
    cp /tmp/cupsd.conf /etc/cups/cupsd.conf
    mkdir -p /run/cups
    start_cups
    has_printer && fail "the fresh root already has a printer Orvalis"

    step "install"
    dpkg -i "$deb" || fail "dpkg -i failed"
    has_printer || fail "no printer Orvalis after the install"
    lpstat -v Orvalis | grep -q "kst:/" || fail "the printer is not on the capture backend: $(lpstat -v Orvalis)"
    [ "$(setting path)" = /var/spool/orvalis ] || fail "machine \"path\" is '$(setting path)'"
    [ "$(setting ext)" = .tmp ] || fail "machine \"ext\" is '$(setting ext)'"
    [ "$(stat -c %a /usr/lib/cups/backend/kst)" = 700 ] || fail "the backend is not 0700"
    [ -d /var/spool/orvalis ] || fail "no capture folder"

    step "reinstall and upgrade keep the settings"
    mkdir -p /root/.config/orvalis
    printf '["Software"."Tessaly"."Lumwatch"."config"]\n"exec" = "/usr/bin/pelodesk"\n' >/root/.config/orvalis/user.toml
    cp /root/.config/orvalis/user.toml /tmp/user.toml.before
    sed -i -e 's|^"path" = .*|"path" = "/var/spool/orvalis-mine"|' -e 's|^"ext" = .*|"ext" = ".prn"|' \
        /etc/orvalis/machine.toml
    dpkg -i "$deb" || fail "reinstall failed"
    has_printer || fail "the printer is gone after a reinstall"
    # The newer version: the same package with a higher version number.
    rm -rf /tmp/newer
    dpkg-deb -R "$deb" /tmp/newer
    sed -i 's/^Version: \(.*\)$/Version: \1+1/' /tmp/newer/DEBIAN/control
    dpkg-deb -b /tmp/newer /tmp/newer.deb >/dev/null
    dpkg -i /tmp/newer.deb || fail "upgrade failed"
    dpkg-query -W -f '${Version}' orvalis | grep -q '+1$' || fail "the upgrade did not take"
    has_printer || fail "the printer is gone after an upgrade"
    [ "$(setting path)" = /var/spool/orvalis-mine ] || fail "the upgrade changed machine \"path\" to '$(setting path)'"
    [ "$(setting ext)" = .prn ] || fail "the upgrade changed machine \"ext\" to '$(setting ext)'"
    cmp -s /root/.config/orvalis/user.toml /tmp/user.toml.before || fail "the upgrade changed the user's settings"

    step "remove"
    dpkg -r orvalis || fail "dpkg -r failed"
    has_printer && fail "the printer Orvalis is still there after removal"
    [ ! -e /usr/lib/orvalis/pelodesk ] || fail "the programs are still there after removal"
    [ -f /etc/orvalis/machine.toml ] || fail "removal deleted the machine settings"
    cmp -s /root/.config/orvalis/user.toml /tmp/user.toml.before || fail "removal changed the user's settings"

    step "purge"
    dpkg -P orvalis || fail "dpkg -P failed"
    [ ! -e /etc/orvalis ] || fail "purge left /etc/orvalis: $(ls /etc/orvalis)"
    [ ! -e /etc/xdg/autostart/orvalis-lumwatch.desktop ] || fail "purge left the autostart entry"
    cmp -s /root/.config/orvalis/user.toml /tmp/user.toml.before || fail "purge changed the user's settings"

    step "install while CUPS is not running"
    stop_cups
    dpkg -i "$deb" >/tmp/dpkg.out 2>&1 || { cat /tmp/dpkg.out; fail "the install failed without CUPS"; }
    grep -q 'orvalis-setup install /usr/lib/orvalis/printer' /tmp/dpkg.out ||
        { cat /tmp/dpkg.out; fail "the install did not say the command to run"; }
    start_cups
    has_printer && fail "a printer Orvalis without CUPS at install time"
    step "a user's watcher may not add it: it says the command, and never waits for a password"
    mkdir -p /tmp/user-home
    chown nobody /tmp/user-home
    timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp/user-home \
        QT_QPA_PLATFORM=offscreen lumwatch --once </dev/null >/tmp/lumwatch-user.out 2>&1 || true
    grep -q 'this user may not add it: run "orvalis-setup install /usr/lib/orvalis/printer" as root' \
        /tmp/lumwatch-user.out || { cat /tmp/lumwatch-user.out; fail "a user's watcher did not say the command"; }
    has_printer && fail "a user's watcher added the printer"
    step "the watcher's first run adds the printer"
    QT_QPA_PLATFORM=offscreen lumwatch --once >/tmp/lumwatch.out 2>&1 || true
    has_printer || { cat /tmp/lumwatch.out; fail "the watcher's first run did not add the printer"; }
    grep -q 'it is added again' /tmp/lumwatch.out || { cat /tmp/lumwatch.out; fail "the watcher did not log the printer it added"; }
    dpkg -P orvalis || fail "the last purge failed"
    has_printer && fail "the printer Orvalis is still there after the last purge"
    echo "all cases passed"
    exit 0
fi

# ---------------------------------------------------------------------------
# In the private namespaces: the overlay root, then the cases chrooted in it.
if [ "$1" = "--namespace" ]; then
    work=$2
    deb=$3
    mount --make-rprivate /
    mount -t tmpfs -o mode=0755 orvalis-root "$work/layer"
    mkdir "$work/layer/upper" "$work/layer/work" "$work/layer/root"
    root=$work/layer/root
    mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layer/upper,workdir=$work/layer/work" "$root"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount -t tmpfs -o mode=0755 run "$root/run"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    cp "$deb" "$root/tmp/orvalis.deb"
    cp "$0" "$root/tmp/package_root_test.sh"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        /bin/sh /tmp/package_root_test.sh --chrooted /tmp/orvalis.deb
fi

# ---------------------------------------------------------------------------
# On the machine: what is needed, the package, the namespaces.
binary_dir=$1
[ "$(id -u)" = 0 ] || skip "needs root: a private mount namespace, an overlay and chroot"
for tool in unshare chroot mount setpriv timeout dpkg dpkg-deb dpkg-query cpack /usr/sbin/cupsd lpstat; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
grep -qw overlay /proc/filesystems || skip "the kernel has no overlay file system"
[ -f "$binary_dir/CPackConfig.cmake" ] || skip "$binary_dir has no package configuration (built without Qt?)"
[ -f /etc/cups/cupsd.conf ] || skip "cups-daemon's configuration /etc/cups/cupsd.conf is missing"
unshare --mount --pid --fork true 2>/dev/null || skip "unshare cannot make private namespaces here"
# A container may allow namespaces yet refuse an overlay over its own root.
probe=$(mktemp -d /tmp/orvalis-overlay-probe.XXXXXX)
if ! unshare --mount /bin/sh -c "mount --make-rprivate / && mount -t tmpfs probe '$probe' &&
        mkdir '$probe/upper' '$probe/work' '$probe/root' &&
        mount -t overlay overlay -o 'lowerdir=/,upperdir=$probe/upper,workdir=$probe/work' '$probe/root'" 2>/dev/null; then
    rmdir "$probe"
    skip "an overlay of / cannot be mounted here"
fi
rmdir "$probe"

work=$(mktemp -d /tmp/orvalis-package-root.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/package" "$work/layer"
cpack --config "$binary_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/orvalis_*.deb)

# Every runtime dependency must be installed here: the root is this machine's.
for dependency in $(dpkg-deb -f "$deb" Depends | sed -e 's/([^)]*)//g' -e 's/|[^,]*//g' -e 's/,/ /g'); do
    dpkg-query -W -f '${db:Status-Status}' "$dependency" 2>/dev/null | grep -qx installed ||
        skip "the package's dependency $dependency is not installed (scripts/setup.sh installs it)"
done

unshare --mount --pid --fork /bin/sh "$0" --namespace "$work" "$deb"
