#!/usr/bin/env bash
# Sets up and runs the suite's main job: a document goes the whole way from the
# printer to the local fax service simulator. Output lands in build/demo/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
exec "$top/scripts/main-job.sh" "$@"
