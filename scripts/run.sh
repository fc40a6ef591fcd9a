#!/usr/bin/env bash
# Installs what is missing, builds, and starts the local services (the vector database on 6333 and
# the embedding server on 8384) in the foreground; Ctrl-C stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Its own build folder, so switching between running and testing never rebuilds everything.
./scripts/build.sh build-app -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF -DVQ_WERROR=OFF
bin=build-app/bin
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT INT TERM
"$bin/velquarion-vectordb" --port 6333 & pids+=($!)
"$bin/velquarion-embedding-server" -m "$bin/velquarion-embedding-model.tsv" --port 8384 --embeddings & pids+=($!)
if [[ -x $bin/velquarion ]]; then
  "$bin/velquarion" "$@"
else
  echo "Local services are running: vector database on 127.0.0.1:6333, embedding server on 127.0.0.1:8384."
  echo "Index and search a project with build-app/bin/velquarion-dev (index DIR, search DIR QUERY); Ctrl-C stops the services."
  wait
fi
