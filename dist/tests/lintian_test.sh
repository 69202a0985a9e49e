#!/bin/sh
# lintian on the package of a build: no error (warnings are listed, and the
# known ones are explained in dist/README.md).
#
#   lintian_test.sh BINARY_DIR
#
# Exit 0 passed, 1 an error found, 77 skipped (the reason on standard output).
set -eu
binary_dir=${1:?usage: lintian_test.sh BINARY_DIR}
command -v lintian >/dev/null 2>&1 || { echo "SKIPPED: lintian is not installed"; exit 77; }
command -v cpack >/dev/null 2>&1 || { echo "SKIPPED: cpack is not installed"; exit 77; }
[ -f "$binary_dir/CPackConfig.cmake" ] || { echo "SKIPPED: $binary_dir has no package configuration"; exit 77; }
work=$(mktemp -d /tmp/orvalis-lintian.XXXXXX)
trap 'rm -rf "$work"' EXIT
cpack --config "$binary_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAILED: cpack failed" >&2; exit 1; }
status=0
lintian --fail-on error "$work"/orvalis_*.deb >"$work/lintian.log" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "FAILED: lintian found errors (exit $status)" >&2; exit 1; }
echo "lintian: no errors"
