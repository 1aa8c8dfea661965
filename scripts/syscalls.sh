#!/usr/bin/env bash
# Counts the system calls lamp-play makes per frame: 1,000 frames of 2 ms played onto a virtual
# lamp under `strace -c -f`, the calls of starting and stopping included. Further arguments go to
# lamp-play (the output levels, to show that they cost no call).
#   scripts/syscalls.sh [BIN [LAMP-PLAY OPTION...]]
set -euo pipefail
. "$(dirname "$0")/virtual-lamp.sh"
bin=${1:-build/bin}
shift || true
frames=1000
work=$(mktemp -d)
lamp=
cleanup() {
    [ -n "$lamp" ] && kill "$lamp" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for ((i = 0; i < frames; i++)); do
    v=$((i % 2))
    printf '@2\n%s\n%s\n%s\n\n' "$v" "$v" "$v"
done >"$work/pattern.txt"

start_virtual_lamp "$bin" "$work/lamp" --headless

env -u DISPLAY -u QT_QPA_PLATFORM strace -c -f -o "$work/counts" \
    "$bin/lamp-play" --port "$device" --loops 1 "$@" "$work/pattern.txt" 2>/dev/null
awk -v frames="$frames" -v options="${*:+ $*}" '
    # Columns: % time, seconds, usecs/call, calls, [errors,] name.
    $NF == "total" { total = $4 }
    $NF ~ /^(poll|ppoll|write|timerfd_settime|read|ioctl)$/ { calls[$NF] = $4 }
    END {
        printf "lamp-play%s, %d frames of 2 ms: %d system calls in all, %.2f per frame\n", options, frames, total, total / frames
        for (name in calls) printf "  %-16s %6d  (%.2f per frame)\n", name, calls[name], calls[name] / frames
    }' "$work/counts"
