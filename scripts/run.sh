#!/usr/bin/env bash
# Installs what is missing, builds, registers the application for velquarion:// links and starts
# it with its local services: the vector database on 6333 and the cloud server (accounts) on the
# application's default cloud address here, the embedding server on 8384 by the application
# itself. Ctrl-C (or "Quit" in the tray menu) stops them. With VELQUARION_CLOUD_URL set (a team's
# shared server) no local cloud server is started.
#
# Arguments go to velquarion (for example --show-panel where the desktop has no tray).
#
# For tests of this script (all unset for everyday use):
#   VQ_RUN_BIN=DIR            use the programs already built in DIR (a build's bin folder): no
#                             set-up, no build, no registration for velquarion:// links
#   VQ_RUN_VECTORDB_PORT=N    the vector database on N instead of 6333 (the settings' qdrantHost
#                             must name it)
#   VQ_RUN_CLOUD_PORT=N       the local cloud server on N, and the application pointed at it
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n ${VQ_RUN_BIN:-} ]]; then
  bin=$(realpath "$VQ_RUN_BIN")
else
  ./scripts/setup.sh
  # Its own build folder, so switching between running and testing never rebuilds everything.
  ./scripts/build.sh build-app -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF -DVQ_WERROR=OFF
  bin=$PWD/build-app/bin
  ./scripts/install-url-handler.sh "$bin/velquarion"
fi

pids=()
# Returns only once they have all ended (the application stops its embedding server on the way
# out): the shell's prompt after Ctrl-C means nothing of this run is left.
stop() { kill "${pids[@]}" 2>/dev/null || true; wait "${pids[@]}" 2>/dev/null || true; }
trap stop EXIT INT TERM
# First: the cloud server below keeps its indexes' points in it (it starts without it, answering
# 503 on its index routes until the database is up).
vectordb_port=${VQ_RUN_VECTORDB_PORT:-6333}
"$bin/velquarion-vectordb" --port "$vectordb_port" & pids+=($!)

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The cloud server the build's default address names, when that is this machine: a first run signs
# up there ("Create Account" on the sign-in page). It is up before the application starts, so a
# session kept from an earlier run is restored against it.
cloud_url=
if [[ -n ${VQ_RUN_CLOUD_PORT:-} ]]; then
  export VELQUARION_CLOUD_URL=http://127.0.0.1:$VQ_RUN_CLOUD_PORT/api/v1
  cloud_url=$VELQUARION_CLOUD_URL
elif [[ -z ${VELQUARION_CLOUD_URL:-} ]]; then
  cloud_url=$(sed -n 's/^VQ_CLOUD_URL:[A-Z]*=//p' "$bin/../CMakeCache.txt" 2>/dev/null || true)
fi
if [[ $cloud_url =~ ^http://(127\.0\.0\.1|localhost):([0-9]+)/ ]]; then
  cloud_port=${BASH_REMATCH[2]}
  if answers "$cloud_port"; then
    echo "[run] Something already answers on 127.0.0.1:$cloud_port; the application uses it as its cloud server" >&2
  else
    ./scripts/start-cloud.sh "$bin" "$cloud_port" "http://127.0.0.1:$vectordb_port" & pids+=($!)
    for _ in $(seq 100); do answers "$cloud_port" && break; sleep 0.1; done
    if answers "$cloud_port"; then
      echo "[run] Cloud server (accounts) on $cloud_url, data in ~/.velquarion/cloud" >&2
    else
      echo "[run] The cloud server did not come up on 127.0.0.1:$cloud_port: signing in will fail" >&2
    fi
  fi
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  cat >&2 <<'TEXT'
[run] No display here: the application runs without a window system and serves your projects
[run] until Ctrl-C. To see its panel, run it under a virtual X server (installed by the set-up):
[run]   xvfb-run -a ./scripts/run.sh --show-panel
TEXT
  QT_QPA_PLATFORM=offscreen "$bin/velquarion" --show-panel "$@" & pids+=($!)
else
  "$bin/velquarion" "$@" & pids+=($!)
fi
wait "${pids[-1]}"
