#!/usr/bin/env bash
# Fails when a C++ file of ours is not as clang-format (.clang-format at the root) would write it,
# and names each such file. Format them with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
report=$(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 >/dev/null || true)
mapfile -t unformatted < <(grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u)
if ((${#unformatted[@]})); then
  printf 'format: %s is not formatted\n' "${unformatted[@]}"
  echo "format: ${#unformatted[@]} file(s); run: git ls-files '*.cpp' '*.h' | xargs clang-format -i"
  exit 1
fi
if [[ -n $report ]]; then
  echo "$report"
  exit 1
fi
echo "format: ok"
