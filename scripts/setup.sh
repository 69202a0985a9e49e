#!/usr/bin/env bash
# Sets a fresh machine up: installs the Debian packages the project needs and
# builds the dev tree (build/dev). Idempotent; PRESET=release builds that instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${PRESET:-dev}
"$top/scripts/install-deps.sh"
cd "$top"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
