#!/usr/bin/env bash
# The program Lumwatch starts in the main job, in Pelodesk's place: it records
# the path of the capture it was given (one argument) for the next step.
set -euo pipefail
printf '%s\n' "$1" > "${ORVALIS_DEMO_HANDOFF:?}"
