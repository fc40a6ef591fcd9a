#!/usr/bin/env bash
# Installs what is missing, builds, registers the application for velquarion:// links and starts
# it with its local services: the vector database on 6333 here, the embedding server on 8384 by
# the application itself. Ctrl-C (or "Quit" in the tray menu) stops them.
#
# Arguments go to velquarion (for example --show-panel where the desktop has no tray).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Its own build folder, so switching between running and testing never rebuilds everything.
./scripts/build.sh build-app -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF -DVQ_WERROR=OFF
bin=$PWD/build-app/bin
./scripts/install-url-handler.sh "$bin/velquarion"

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT INT TERM
"$bin/velquarion-vectordb" --port 6333 & pids+=($!)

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
