#!/usr/bin/env bash
# Imports the bundled printer-output sample with plrtool, prints what the
# document holds, and writes its pages as PNG and the document as ".plr".
#
#   scripts/demo-import.sh BUILD_DIR OUT_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR" >&2
    exit 2
fi
build_dir=$1
out_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../samples/orvalis-sample.prn"
plrtool="$build_dir/plrfile/plrtool"

if [ ! -x "$plrtool" ]; then
    echo "$0: $plrtool not found: build the plrtool target first" >&2
    exit 1
fi
mkdir -p "$out_dir"
document="$out_dir/orvalis-sample.plr"

"$plrtool" import "$sample" "$document"
info=$("$plrtool" info "$document")
printf '%s\n' "$info"

pages=$(printf '%s\n' "$info" | sed -n 's/^ *"pageCount": \([0-9][0-9]*\),$/\1/p')
if [ -z "$pages" ]; then
    echo "$0: no page count in the output of plrtool info" >&2
    exit 1
fi
for ((n = 1; n <= pages; n++)); do
    "$plrtool" render "$document" "$n" "$out_dir/page-$n.png"
done
echo "document: $document"
