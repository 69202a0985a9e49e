#!/usr/bin/env bash
# Fuzzes every libFuzzer target of a fuzz build for a fixed time each, all at
# once (one process per target), starting from its corpus in fuzz/corpus/.
#
#   scripts/fuzz-for.sh [SECONDS] [BUILD]      defaults: 20, build/fuzz
#
# The corpora are read, never written: new interesting inputs go to
# BUILD/fuzz-new/<name>/ (copy the ones worth keeping into fuzz/corpus/<name>/
# by hand), a crash input to BUILD/fuzz-crashes/<name>-crash-*. Any crash,
# leak or time-out fails the run (exit 1) and names the input.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build=${2:-$top/build/fuzz}
mkdir -p "$build/fuzz-crashes"
# Leaks inside system libraries (fontconfig's caches) are not the targets'.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$top/.ci/lsan.supp"
mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz-for: no fuzz targets under $build/fuzz"; exit 1; }

run_one() {
  local target=$1 seconds=$2 build=$3 top=$4
  local name=${target##*/fuzz_}
  local fresh="$build/fuzz-new/$name"
  mkdir -p "$fresh"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$build/fuzz-crashes/$name-" "$fresh" "$top/fuzz/corpus/$name" \
       >"$build/fuzz-new/$name.log" 2>&1; then
    echo "fuzz-for: $name: $(ls "$fresh" | wc -l) new input(s), no crash"
  else
    echo "fuzz-for: $name FAILED:"
    grep -E "ERROR|SUMMARY|Test unit written|artifact_prefix" "$build/fuzz-new/$name.log" | head -20
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "${#targets[@]}" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$top"
