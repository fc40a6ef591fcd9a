#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite in a normal build, then the tests marked
# SANITIZE (our own parsing, memory and concurrency handling; see vq_test) again in a build under
# AddressSanitizer and UndefinedBehaviorSanitizer (skip the second with VQ_SKIP_SANITIZE=1). The
# header check and the sanitizer build are built while the normal pass runs.
# Many tests drive real servers (language servers, our embedding server and vector database); on a
# loaded machine one of them can miss a deadline, so a failed test gets one more run before the
# suite fails. A test that fails twice fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
# Tests wait on real servers and processes for about a third of their time (both cores of a two-core
# machine measured two-thirds busy with one test each), so half again as many run at once as there
# are cores.
test_jobs=$((jobs + (jobs + 1) / 2))

# The tree's own rules, checked before anything is built: clang-format's layout, and no file over
# 900 lines, function over 150 lines or detached thread in src/ and servers/.
./scripts/check-format.sh
./scripts/check-shape.sh

# The suite's builds carry no debug information: failures are read from the test output.
./scripts/build.sh build -DVQ_WERROR=ON -DVQ_DEBUG_INFO=OFF
# Every QML module is linted; a single qmllint warning fails the run.
cmake --build build --target all_qmllint

# Two builds go on beside the normal pass, at the lowest priority, so they take only what CPU the
# tests leave while they wait on servers and processes (a tenth to a quarter of it on a two-core
# machine) and slow no test: every library header compiled alone (one that misses an include fails
# here), then the sanitizer configuration. Their output is shown once the pass is over.
checks_log=$(mktemp)
trap 'rm -f "$checks_log"' EXIT
(
  nice -n 19 cmake --build build --target all_verify_interface_header_sets
  if [[ "${VQ_SKIP_SANITIZE:-0}" != 1 ]]; then
    nice -n 19 ./scripts/build.sh build-asan -DVQ_WERROR=ON -DVQ_SANITIZE=ON -DVQ_BUILD_BENCH=OFF
  fi
) >"$checks_log" 2>&1 &
checks=$!

pass=0
(cd build && ctest --output-on-failure --parallel "$test_jobs" --timeout 600 --repeat until-pass:2) || pass=$?
checks_status=0
wait "$checks" || checks_status=$?
echo "[test] the header check and the sanitizer build, built beside the normal pass:"
cat "$checks_log"
if ((pass != 0)); then exit "$pass"; fi
if ((checks_status != 0)); then exit "$checks_status"; fi

if [[ "${VQ_SKIP_SANITIZE:-0}" != 1 ]]; then
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure --parallel "$test_jobs" --timeout 900 --repeat until-pass:2)
fi
