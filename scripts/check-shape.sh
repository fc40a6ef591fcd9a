#!/usr/bin/env bash
# The shape rules of the tree that a reader should not have to police by eye: no source file of
# src/ or servers/ over 900 lines, no function over 150 lines, no detached thread (a detached thread
# outlives whatever it uses and cannot be joined at quit), no include across the layers. Prints each
# breach and fails on any.
# Generated tables are exempt: list them in ALLOWED with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."

max_file_lines=900
max_function_lines=150
# path[:function] entries exempt from the limits, each generated rather than written.
ALLOWED=(
  "src/search/BuiltinSynonyms.cpp:builtinSynonymRows"  # the built-in synonym table: data, one row a line
)

allowed() {
  local key=$1 a
  for a in "${ALLOWED[@]+"${ALLOWED[@]}"}"; do [[ $a == "$key" ]] && return 0; done
  return 1
}

breaches=0
while IFS= read -r -d '' file; do
  lines=$(wc -l <"$file")
  if ((lines > max_file_lines)) && ! allowed "$file"; then
    echo "shape: $file has $lines lines (at most $max_file_lines)"
    breaches=$((breaches + 1))
  fi
done < <(find src servers -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

# Universal Ctags gives each function's first and last line.
while read -r length file line name; do
  allowed "$file:$name" && continue
  echo "shape: $file:$line $name is $length lines long (at most $max_function_lines)"
  breaches=$((breaches + 1))
done < <(ctags -R --languages=C++ --kinds-C++=f --fields=+ne --extras=-F --output-format=json -f - src servers |
  python3 -c '
import json, sys
limit = int(sys.argv[1])
for line in sys.stdin:
    tag = json.loads(line)
    if "end" in tag and tag["end"] - tag["line"] + 1 > limit:
        print(tag["end"] - tag["line"] + 1, tag["path"], tag["line"], tag["name"])
' "$max_function_lines")

if grep -rn --include='*.cpp' --include='*.h' -E '\.detach\(\)' src servers; then
  echo "shape: detached threads above; own the thread and join it, or run the work on a pool"
  breaches=$((breaches + 1))
fi

# Includes follow the layers: nothing from a library above or beside one's own (scripts/check-layers.py).
if ! python3 scripts/check-layers.py; then
  breaches=$((breaches + 1))
fi

if ((breaches)); then
  echo "shape: $breaches breach(es)"
  exit 1
fi
echo "shape: ok"
