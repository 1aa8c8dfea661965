#!/usr/bin/env bash
# Starts the player. With a device named, on that device; otherwise on a virtual lamp started
# for the purpose and ended with the player.
set -euo pipefail
bin=${1:-build/bin}
port=${2:-}

if [ -n "$port" ]; then
    exec "$bin/lamp-player" --port "$port"
fi

out=$(mktemp -d)
"$bin/virtual-lamp" >"$out/lamp" &
lamp=$!
trap 'kill "$lamp" 2>/dev/null || true; rm -rf "$out"' EXIT

# The lamp prints its device path as its first line.
device=
for _ in $(seq 100); do
    device=$(head -n 1 "$out/lamp" 2>/dev/null || true)
    [ -n "$device" ] && break
    kill -0 "$lamp" 2>/dev/null || { echo "the virtual lamp did not start" >&2; exit 1; }
    sleep 0.1
done
[ -n "$device" ] || { echo "the virtual lamp gave no device" >&2; exit 1; }

echo "playing on the virtual lamp at $device; patterns to load are in examples/"
"$bin/lamp-player" --port "$device"
