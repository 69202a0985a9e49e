#!/usr/bin/env bash
# The main job, on an already built tree (scripts/demo.sh sets up first).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/demo"
mkdir -p "$out"
echo "main job: nothing to run yet"
