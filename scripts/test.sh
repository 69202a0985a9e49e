#!/usr/bin/env bash
# Sets up (packages, dev build) and runs every test with ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
ctest --preset dev "$@"
