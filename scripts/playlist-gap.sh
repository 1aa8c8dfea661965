#!/usr/bin/env bash
# How long the last frame of a list's item stays on the lamp before the next item's first frame,
# against the frames within an item: two items of five 20 ms frames each, played round a
# playlist 40 times onto a headless virtual lamp, which stamps each frame to the millisecond.
#   scripts/playlist-gap.sh [BIN]
set -euo pipefail
. "$(dirname "$0")/virtual-lamp.sh"
bin=${1:-build/bin}
rounds=40
work=$(mktemp -d)
lamp=
cleanup() {
    [ -n "$lamp" ] && kill "$lamp" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Item a plays 1 to 5, item b 6 to 10: a step from 5 to 6 or from 10 to 1 is a change of item.
item() {
    local v n bits
    for v in "$@"; do
        bits=
        for ((n = v; n > 0; n /= 2)); do bits=$((n % 2))$bits; done
        printf '@20\n%s\n%s\n%s\n\n' "$bits" "$bits" "$bits"
    done
}
item 1 2 3 4 5 >"$work/a.txt"
item 6 7 8 9 10 >"$work/b.txt"
for ((i = 0; i < rounds; i++)); do printf 'a.txt\nb.txt\n'; done >"$work/show.m3u"

start_virtual_lamp "$bin" "$work/lamp" --headless
env -u DISPLAY -u QT_QPA_PLATFORM timeout 60 \
    "$bin/lamp-play" --port "$device" --once "$work/show.m3u" 2>/dev/null
sleep 0.2 # the lamp prints the last frames
awk '
    # Lines after the device: milliseconds since the lamp started, then the three values.
    NR > 1 && NF == 4 {
        if (previous != "" && previous != 0 && $2 != 0) {
            gap = $1 - at
            if ((previous == 5 && $2 == 6) || (previous == 10 && $2 == 1))
                item[++items] = gap
            else
                frame[++frames] = gap
        }
        previous = $2
        at = $1
    }
    function show(name, n, list,   i, j, t, sum, most) {
        for (i = 1; i <= n; i++) { sum += list[i]; if (list[i] > most) most = list[i] }
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
        printf "%-22s %4d steps  mean %.1f ms  median %d ms  max %d ms\n", name, n, sum / n,
            list[int((n + 1) / 2)], most
    }
    END {
        show("within an item", frames, frame)
        show("from item to item", items, item)
    }
' "$work/lamp"
