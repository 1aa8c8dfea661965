#!/usr/bin/env bash
# The window loading a large pattern at start under an address-space cap (`ulimit -v`), several
# times: how each run ended (played, refused, or crashed). Prints figures and asserts nothing.
# Usage: scripts/address-space.sh [BIN] [MEGABYTES] [CAP_MEGABYTES] [RUNS]
# The window shows on $DISPLAY if it is set, else offscreen.
set -euo pipefail
bin=${1:-build/bin}
megabytes=${2:-100}
cap=${3:-1024}
runs=${4:-12}
work=$(mktemp -d)
lamp=
player=
cleanup() {
    [ -n "$player" ] && kill "$player" 2>/dev/null || true
    [ -n "$lamp" ] && kill "$lamp" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen

# A comment on every frame of 20 ms, as the tests make them; doubling copies.
file=$work/big.txt
frame=$'# a frame\n@20\n10\n10\n10\n\n'
printf '%s' "$frame" >"$file"
while [ "$(stat -c %s "$file")" -lt $((megabytes * 1000000)) ]; do
    cat "$file" "$file" >"$file.2" && mv "$file.2" "$file"
done
truncate -s $((megabytes * 1000000 / ${#frame} * ${#frame})) "$file"
echo "pattern: $(stat -c %s "$file") bytes; address space: $cap MB; $runs runs"

played=0 refused=0 crashed=0
for run in $(seq "$runs"); do
    "$bin/virtual-lamp" --headless >"$work/lamp" &
    lamp=$!
    device=
    for _ in $(seq 100); do
        device=$(head -n 1 "$work/lamp" 2>/dev/null || true)
        [ -n "$device" ] && break
        sleep 0.1
    done
    [ -n "$device" ] || { echo "the virtual lamp gave no device" >&2; exit 1; }
    prlimit --as=$((cap << 20)) --core=0 "$bin/lamp-player" --port "$device" "$file" \
        2>"$work/player.err" &
    player=$!
    # The file's frames send 2, 2, 2; a refused load sends nothing after the lamps off.
    for _ in $(seq 200); do
        grep -q ' 2 2 2$' "$work/lamp" && break
        kill -0 "$player" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM "$player" 2>/dev/null || true
    status=0
    wait "$player" || status=$?
    player=
    kill "$lamp" && wait "$lamp" || true
    lamp=
    if [ "$status" -ne 0 ]; then
        crashed=$((crashed + 1))
        echo "run $run: ended with status $status: $(tail -n 2 "$work/player.err" | tr '\n' ' ')"
    elif grep -q ' 2 2 2$' "$work/lamp"; then
        played=$((played + 1))
    else
        refused=$((refused + 1))
    fi
done
echo "played $played, refused $refused, crashed $crashed of $runs"
