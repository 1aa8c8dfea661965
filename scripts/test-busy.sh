#!/usr/bin/env bash
# Runs the built test suite again with every core busy: one busy loop a core beside ctest's
# own jobs, so a test that holds only on an idle machine fails here and not on a user's.
# Run with the build folder (default build); LAMP_BUSY_MINUTES bounds the run and every loop
# (default 20), JOBS is ctest's.
set -euo pipefail
build=${1:-build}
minutes=${LAMP_BUSY_MINUTES:-20}
jobs=${JOBS:-$(nproc)}
[ -f "$build/CTestTestfile.cmake" ] || {
    echo "no test suite built in $build: make build first" >&2
    exit 2
}

# What this starts ends with it, by its process; each is bounded too, so none outlives the run
# when this script is killed outright.
started=()
end_started() {
    local process
    for process in "${started[@]}"; do kill "$process" 2>/dev/null || true; done
}
trap end_started EXIT
trap 'exit 143' TERM INT HUP
for _ in $(seq "$(nproc)"); do
    timeout "$((minutes + 1))m" bash -c 'while :; do :; done' &
    started+=($!)
done
echo "running the suite with $(nproc) busy loops, at most $minutes minutes"
cd "$build"
# timeout ends the whole process group, so no test program outlives the bound; waited for in
# the background, so that a signal to this script ends the suite too.
timeout --kill-after=30 "${minutes}m" ctest --output-on-failure -j "$jobs" &
started+=($!)
wait $!
