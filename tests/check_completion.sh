#!/usr/bin/env bash
# The bash completions as bash calls them: the words typed so far in, the candidates out.
# Run by CTest with the folder of the completion files.
set -euo pipefail
here=$1
source "$here/lamp-play"
source "$here/lamp-check"
source "$here/lamp-ctl"
source "$here/lamp-web"
scratch=$(mktemp -d)
lists=$(mktemp -d)
trap 'rm -rf "$scratch" "$lists"' EXIT
touch "$scratch/blink.txt" "$scratch/chaser.txt"
touch "$lists/evening.m3u" "$lists/SHOP.M3U8" "$lists/fade.txt"
failures=0

# complete FUNCTION WORD...: the candidates for the last word.
candidates() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' -
}
expect() {
    local want=$1 got
    shift
    got=$(candidates "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: $* gives \"$got\", not \"$want\""
        failures=$((failures + 1))
    fi
}

expect "--lamp-kind --lamps-off --list-ports --live-address --live-timeout --loops" _lamp_play \
    lamp-play --l
expect "bits levels" _lamp_play lamp-play --lamp-kind ""
expect "bits" _lamp_play lamp-play --lamp-kind b
expect "--artnet --brightness --control --control-group --crossfade --e131 --epoch --fade-in --fade-out \
--gamma --help --lamp-kind --lamps-off --list-ports --live-address --live-timeout --loops --mpris --mqtt \
--mqtt-ca --mqtt-name --mqtt-password-file --no-control --no-state --on-loss --once --patterns --port \
--state --sync --version --watch" \
    _lamp_play lamp-play -
expect "--control --control-group" _lamp_play lamp-play --con
expect "$scratch/blink.txt" _lamp_play lamp-play --state "$scratch/bl"
expect "$scratch/blink.txt" _lamp_play lamp-play --control "$scratch/bl"
expect "$(compgen -g -- "$(id -gn | cut -c1-3)" | sort | tr '\n' ' ' | sed 's/ $//')" \
    _lamp_play lamp-play --control-group "$(id -gn | cut -c1-3)"
expect "--on-loss --once" _lamp_play lamp-play --on
expect "dark hold pattern" _lamp_play lamp-play --on-loss ""
expect "" _lamp_play lamp-play --e131 ""
# Playlists and pattern files, as many as are named.
expect "$lists/SHOP.M3U8 $lists/evening.m3u $lists/fade.txt" \
    _lamp_play lamp-play --once "$scratch/blink.txt" "$lists/"
expect "$lists/evening.m3u" _lamp_play lamp-play "$lists/ev"
expect "--mqtt --mqtt-ca --mqtt-name --mqtt-password-file" _lamp_play lamp-play --mq
expect "--mpris --mqtt --mqtt-ca --mqtt-name --mqtt-password-file" _lamp_play lamp-play --m
expect "--mpris" _lamp_play lamp-play --mp
# A flag: the pattern files follow it.
expect "$scratch/blink.txt" _lamp_play lamp-play --mpris "$scratch/bl"
expect "" _lamp_play lamp-play --mqtt ""
expect "$scratch/blink.txt" _lamp_play lamp-play --mqtt-password-file "$scratch/bl"
expect "" _lamp_play lamp-play --patterns "$scratch/bl"
expect "$scratch/blink.txt" _lamp_play lamp-play --watch "$scratch/bl"
expect "" _lamp_play lamp-play --loops ""
expect "--fade-in --fade-out" _lamp_play lamp-play --fade
expect "" _lamp_play lamp-play --fade-in ""
expect "" _lamp_play lamp-play --crossfade ""
expect "$scratch/blink.txt" _lamp_play lamp-play --fade-out 500 "$scratch/bl"
expect "" _lamp_play lamp-play --sync --epoch ""
expect "--sync" _lamp_play lamp-play --sy
expect "" _lamp_play lamp-play --lamps-off "$scratch/"
expect "" _lamp_play lamp-play --help "$scratch/"
# A path that names no serial device completes as a file, for a pseudo-terminal or a link.
expect "$scratch/chaser.txt" _lamp_play lamp-play --port "$scratch/ch"
expect "$scratch/chaser.txt" _lamp_play lamp-play --port = "$scratch/ch"
expect "--help --quiet --version" _lamp_check lamp-check --
expect "$scratch/blink.txt $scratch/chaser.txt" _lamp_check lamp-check -q "$scratch/"

expect "patterns pause play previous" _lamp_ctl lamp-ctl p
expect "--all --fade --help --json --lamp --socket --timeout --version" _lamp_ctl lamp-ctl -
expect "" _lamp_ctl lamp-ctl --fade ""
expect "color" _lamp_ctl lamp-ctl --fade 500 c
expect "--tls-cert --tls-key --token-file" _lamp_web lamp-web --t
expect "" _lamp_web lamp-web --listen 1
expect "status stop" _lamp_ctl lamp-ctl --timeout 5 st
expect "$scratch/blink.txt $scratch/chaser.txt" _lamp_ctl lamp-ctl --json play "$scratch/"
expect "$scratch/chaser.txt" _lamp_ctl lamp-ctl play "$scratch/blink.txt" "$scratch/c"
expect "--frames" _lamp_ctl lamp-ctl watch -
expect "" _lamp_ctl lamp-ctl brightness ""
expect "gamma" _lamp_ctl lamp-ctl --socket "$scratch/blink.txt" g
mkdir -p "$scratch/lamps/lamp-play-window-left" "$scratch/lamps/lamp-play-window-right" \
    "$scratch/lamps/lamp-play-gone" "$scratch/lamps/lamp-play"
touch "$scratch/lamps/lamp-play-window-left/control" "$scratch/lamps/lamp-play-window-right/control" \
    "$scratch/lamps/lamp-play/control"
LAMP_CONTROL_DIR=$scratch/lamps expect "window-left window-right" _lamp_ctl lamp-ctl --lamp w

# The serial devices of this machine, whichever it has: every one offered, and nothing else.
devices=$(for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/serial/by-id/*; do
    if [ -e "$d" ]; then echo "$d"; fi; done | sort | paste -sd' ' -)
if [ -n "$devices" ]; then
    expect "$devices" _lamp_play lamp-play --port ""
    first=${devices%% *}
    if [[ $first == /dev/tty* ]]; then
        # A bare name, as the programs take it: ttyS0 for /dev/ttyS0.
        bare=$(for d in $devices; do if [[ $d == "$first"* ]]; then echo "${d#/dev/}"; fi; done \
            | sort | paste -sd' ' -)
        expect "$bare" _lamp_play lamp-play --port "${first#/dev/}"
    fi
else
    echo "this machine has no serial device: the device list is not checked"
fi

complete -p lamp-play lamp-check
[ "$failures" -eq 0 ]
