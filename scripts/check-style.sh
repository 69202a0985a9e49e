#!/usr/bin/env bash
# Checks the C and C++ files changed since a base commit: clang-format (the
# root .clang-format, no change allowed) and clang-tidy (the root .clang-tidy,
# every finding an error, over build/dev/compile_commands.json).
#
#   scripts/check-style.sh            files changed since the base (see below)
#   scripts/check-style.sh --all      every file of the tree
#   STYLE_BASE=REV scripts/check-style.sh   files changed since REV
#
# The base: STYLE_BASE when set; else the merge base with origin/main when
# that exists and differs from HEAD; else the previous commit (CI checks out
# main itself, so that is the commit being tested); with no previous commit
# (a clone of depth 1 or a first commit), every file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${STYLE_BUILD:-build/dev}

all=0
[[ "${1:-}" == "--all" ]] && all=1

base=${STYLE_BASE:-}
if [[ $all -eq 0 && -z "$base" ]]; then
  if git rev-parse -q --verify origin/main >/dev/null &&
     [[ "$(git merge-base HEAD origin/main)" != "$(git rev-parse HEAD)" ]]; then
    base=$(git merge-base HEAD origin/main)
  elif git rev-parse -q --verify HEAD~1 >/dev/null; then
    base=HEAD~1
  else
    all=1
  fi
fi

if [[ $all -eq 1 ]]; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
  echo "check-style: every file (${#files[@]})"
else
  mapfile -t files < <(git diff --name-only --diff-filter=AMR "$base" -- '*.c' '*.cpp' '*.h')
  echo "check-style: ${#files[@]} file(s) changed since $(git rev-parse --short "$base")"
fi
[[ ${#files[@]} -eq 0 ]] && exit 0

status=0
echo "--- clang-format"
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-style: clang-format would change the files above (run clang-format -i on them)"
  status=1
fi

echo "--- clang-tidy"
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "check-style: $build/compile_commands.json is missing (configure and build the dev preset first)"
  exit 1
fi
# The translation units to check: the changed sources that are built, and for
# a changed header the built sources of its folder that include it.
mapfile -t units < <(python3 - "$build/compile_commands.json" "${files[@]}" <<'PY'
import json, os, sys
built = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
top = os.getcwd()
units = []
for f in sys.argv[2:]:
    path = os.path.realpath(f)
    if f.endswith((".c", ".cpp")):
        if path in built:
            units.append(path)
        continue
    name = os.path.basename(f)
    folder = os.path.realpath(f.split("/")[0])
    users = sorted(u for u in built if u.startswith(folder + "/") and name in open(u, errors="replace").read())
    units.extend(users[:3])
print("\n".join(sorted(set(units))))
PY
)
if [[ ${#units[@]} -gt 0 ]]; then
  if ! printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-error 2>/dev/null \
       > "$build/clang-tidy.log"; then
    grep -E "(error|warning):" "$build/clang-tidy.log" | sort -u
    echo "check-style: clang-tidy findings (full log: $build/clang-tidy.log)"
    status=1
  fi
fi
exit $status
