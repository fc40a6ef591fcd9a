#!/usr/bin/env bash
# Runs the local cloud server (accounts, sessions, cloud indexes) as ./scripts/run.sh starts it
# for a first run: on 127.0.0.1, with its database in ~/.velquarion/cloud and its indexes' points in
# the vector database at QDRANT_URL (default http://127.0.0.1:6333, the one run.sh starts), in the
# foreground until stopped.
#   scripts/start-cloud.sh BIN_DIR PORT [QDRANT_URL]
set -euo pipefail
if [[ $# -lt 2 || $# -gt 3 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BIN_DIR PORT [QDRANT_URL]" >&2
  exit 2
fi
exec "$1/velquarion-cloud" --host 127.0.0.1 --port "$2" --data "$HOME/.velquarion/cloud" \
  --qdrant "${3:-http://127.0.0.1:6333}" --log-disable
