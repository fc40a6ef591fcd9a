#!/usr/bin/env bash
# Installs what is missing, builds, and starts the local services in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF
bin=build/bin
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT INT TERM
if [[ -x $bin/velquarion-vectordb ]]; then
  "$bin/velquarion-vectordb" & pids+=($!)
fi
if [[ -x $bin/velquarion ]]; then
  "$bin/velquarion" "$@"
elif ((${#pids[@]})); then
  echo "Local services are running; press Ctrl-C to stop them."
  wait
else
  echo "Built $(ls "$bin" | tr '\n' ' ')"
fi
