# Sourced by the scripts that play on a virtual lamp: start_virtual_lamp BIN OUT [OPTION...]
# starts BIN/virtual-lamp with its output in the file OUT, sets `lamp` to its process and
# `device` to the device it prints on its first line, and ends the script if it gives none
# within 10 s.
start_virtual_lamp() {
    local bin=$1 out=$2
    shift 2
    "$bin/virtual-lamp" "$@" >"$out" &
    lamp=$!
    device=
    for _ in $(seq 100); do
        device=$(head -n 1 "$out" 2>/dev/null || true)
        [ -n "$device" ] && return 0
        kill -0 "$lamp" 2>/dev/null || { echo "the virtual lamp did not start" >&2; exit 1; }
        sleep 0.1
    done
    echo "the virtual lamp gave no device" >&2
    exit 1
}
