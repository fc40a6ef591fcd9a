#!/usr/bin/env bash
# Runs the local cloud server (accounts, sessions, cloud indexes) as ./scripts/run.sh starts it
# for a first run: on 127.0.0.1, with its database in ~/.velquarion/cloud, in the foreground
# until stopped.
#   scripts/start-cloud.sh BIN_DIR PORT
set -euo pipefail
if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BIN_DIR PORT" >&2
  exit 2
fi
exec "$1/velquarion-cloud" --host 127.0.0.1 --port "$2" --data "$HOME/.velquarion/cloud" --log-disable
