#!/usr/bin/env bash
# Starts the player. With a device named, on that device; otherwise on a virtual lamp started
# for the purpose and ended with the player. With no display for the window, only the virtual
# lamp runs, headless, for lamp-play to play on.
set -euo pipefail
. "$(dirname "$0")/virtual-lamp.sh"
bin=${1:-build/bin}
port=${2:-}

if [ -n "$port" ]; then
    exec "$bin/lamp-player" --port "$port"
fi

# As the programs judge it: the platforms that need no window system are Qt's to run; X11 and
# Wayland need their address.
case "${QT_QPA_PLATFORM:-xcb}" in
xcb* | wayland*) [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && display=yes || display= ;;
*) display=yes ;;
esac
if [ -z "$display" ]; then
    echo "no display (DISPLAY is not set): the player's window needs one. The virtual lamp runs" \
        "headless instead; its first line is its device, then a line per frame it receives." \
        "Play on it from another terminal: $bin/lamp-play --port DEVICE examples/blink.txt;" \
        "Ctrl-C ends it." >&2
    exec "$bin/virtual-lamp" --headless
fi

out=$(mktemp -d)
lamp=
trap '[ -z "$lamp" ] || kill "$lamp" 2>/dev/null || true; rm -rf "$out"' EXIT
# The lamp prints its device path as its first line.
start_virtual_lamp "$bin" "$out/lamp"

echo "playing on the virtual lamp at $device; patterns to load are in examples/"
"$bin/lamp-player" --port "$device"
