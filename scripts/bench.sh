#!/usr/bin/env bash
# Runs every benchmark in the build's bin folder, measures the memory of a pattern with a warning
# on every frame, then counts lamp-play's system calls per frame.
# They print figures and assert nothing.
set -euo pipefail
bin=${1:-build/bin}
export QT_QPA_PLATFORM=offscreen
# bench_programs and bench_window count system calls with strace.
"$(dirname "$0")/install-deps.sh" strace time
for b in "$bin"/bench_*; do
    echo "== $(basename "$b")"
    "$b"
done
echo "== a warning on every frame"
"$(dirname "$0")/warnings-memory.sh" "$bin" 60
echo "== system calls"
"$(dirname "$0")/syscalls.sh" "$bin"
