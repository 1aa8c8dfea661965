#!/usr/bin/env bash
# Runs every benchmark in the build's bin folder, then counts lamp-play's system calls per frame.
# They print figures and assert nothing.
set -euo pipefail
bin=${1:-build/bin}
export QT_QPA_PLATFORM=offscreen
for b in "$bin"/bench_*; do
    echo "== $(basename "$b")"
    "$b"
done
echo "== system calls"
"$(dirname "$0")/install-deps.sh" strace
"$(dirname "$0")/syscalls.sh" "$bin"
