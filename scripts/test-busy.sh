#!/usr/bin/env bash
# Runs the built test suite again with every core busy: one busy loop a core beside ctest's
# own jobs, so a test that holds only on an idle machine fails here and not on a user's. A test
# that fails is run once more under load: failing again fails the run; passing then is named.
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
suite() {
    timeout --kill-after=30 "${minutes}m" ctest --output-on-failure -j "$jobs" "$@" &
    started+=($!)
    wait $!
}
suite && exit 0
# A test that fails again, still under load, fails the run. One that passes the second time is
# named loudly: it needs an idle machine now and then, and is to be mended, but it does not
# hide every other result of CI.
failed=$(sed -n 's/^[0-9]*:\(.*\)$/\1/p' Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
echo "failed under load: $failed; running them once more, still under load"
suite --rerun-failed
echo "WARNING: passed only the second time under load (flaky on a busy machine): $failed"
