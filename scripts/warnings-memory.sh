#!/usr/bin/env bash
# Peak memory of lamp-check and lamp-play for a pattern with a warning on every frame (a
# duration under the shortest), or of short frames with none, against the file's size. Prints
# figures and asserts nothing.
# Usage: scripts/warnings-memory.sh [BIN] [MEGABYTES] [warnings|short] (needs /usr/bin/time,
# Debian's time)
set -euo pipefail
. "$(dirname "$0")/virtual-lamp.sh"
bin=${1:-build/bin}
megabytes=${2:-60}
kind=${3:-warnings}
work=$(mktemp -d)
lamp=
play=
cleanup() {
    [ -n "$play" ] && kill "$play" 2>/dev/null || true
    [ -n "$lamp" ] && kill "$lamp" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

file=$work/$kind.txt
case $kind in
warnings) frame=$'@1\n11111111\n00000000\n10101010\n\n' ;;
short) frame=$'@20\n1\n0\n1\n\n' ;;
*) echo "no such pattern: $kind (warnings or short)" >&2; exit 2 ;;
esac
frames=$((megabytes * 1000000 / ${#frame}))
# Doubling copies: a few seconds for a hundred megabytes.
printf '%s' "$frame" >"$file"
copies=1
while [ $((copies * 2)) -le "$frames" ]; do
    cat "$file" "$file" >"$file.2" && mv "$file.2" "$file"
    copies=$((copies * 2))
done
while [ "$copies" -lt "$frames" ]; do
    printf '%s' "$frame" >>"$file"
    copies=$((copies + 1))
done
bytes=$(stat -c %s "$file")
mb() { awk -v kb="$1" 'BEGIN { printf "%.0f MB", kb / 1000 }'; }
echo "pattern: $bytes bytes, $frames frames of ${#frame} bytes$([ "$kind" = warnings ] && echo ', a warning on each')"

/usr/bin/time -f '%M %e' -o "$work/check.time" "$bin/lamp-check" "$file" >"$work/check.out" || true
read -r kb seconds < <(tail -n 1 "$work/check.time")
echo "lamp-check: peak $(mb "$kb") ($(awk -v kb="$kb" -v b="$bytes" 'BEGIN { printf "%.2f", kb * 1000 / b }') x the file), $seconds s, $(wc -l <"$work/check.out") lines"

start_virtual_lamp "$bin" "$work/lamp" --headless
"$bin/lamp-play" --port "$device" "$file" 2>"$work/play.err" &
play=$!
# Loaded, then a few seconds of playing.
for _ in $(seq 600); do
    grep -q 'loaded' "$work/play.err" && break
    kill -0 "$play" 2>/dev/null || break
    sleep 0.1
done
sleep 3
status() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$play/status"; }
hwm=$(status VmHWM)
rss=$(status VmRSS)
kill "$play"
wait "$play" || true
play=
echo "lamp-play: peak $(mb "$hwm") ($(awk -v kb="$hwm" -v b="$bytes" 'BEGIN { printf "%.2f", kb * 1000 / b }') x the file), $(mb "$rss") while playing, $(grep -c ': warning: ' "$work/play.err") warnings printed"
