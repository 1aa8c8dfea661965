#!/usr/bin/env bash
# One run of tests/fresh/run.sh in one copy of the fresh root: the README's two commands as one
# user, `make test` and then `make run`, with no display (until the virtual lamp gives its device
# and a pattern plays on it) and on an X server (until the window shows). Started by run.sh as
# the first process of a process namespace and in a mount namespace of its own, so what it mounts
# and starts ends with it, however it ends.
# Arguments: the copy, the user (root or another), its home, the prefix of the logs, and the
# minutes `make test` may take.
set -euo pipefail
root=$1
who=$2
home=$3
logs=$4
minutes=$5
archives=${LAMP_FRESH_ARCHIVES:-}
tree=$home/lamp-player

fail() {
    echo "fresh root as $who: $*" >&2
    exit 1
}

# What a booted Debian has: its own process list, the devices with a pseudo-terminal instance
# of the copy's own, and /run as the tmpfs it is, with its lock folder open to every user.
mount -t proc proc "$root/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o nosuid,nodev,mode=0755 tmpfs "$root/run"
mkdir -m 1777 "$root/run/lock"
# The packages apt downloads are kept between runs, so each run installs afresh without
# fetching again what the mirror has not changed (apt checks each against the mirror's index).
[ -z "$archives" ] || mount --bind "$archives" "$root/var/cache/apt/archives"

uid=$(chroot "$root" id -u "$who")
# The user's runtime folder, as a login makes it.
install -d -m 0700 -o "$uid" -g "$(chroot "$root" id -g "$who")" "$root/run/user/$uid"
env=(HOME="$home" USER="$who" LOGNAME="$who" LANG=C.UTF-8 XDG_RUNTIME_DIR="/run/user/$uid")
# Node (npm) trusts its own list of authorities only, unless told, as this machine tells it.
[ -z "${NODE_EXTRA_CA_CERTS:-}" ] || env+=(NODE_EXTRA_CA_CERTS="$NODE_EXTRA_CA_CERTS")
if [ "$uid" -eq 0 ]; then
    as_who=(chroot "$root" /usr/bin/env -i "${env[@]}"
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
else
    as_who=(chroot "$root" /usr/sbin/runuser -u "$who" -- /usr/bin/env -i "${env[@]}"
        PATH=/usr/local/bin:/usr/bin:/bin)
fi

started=$SECONDS
if ! "${as_who[@]}" timeout --kill-after=30 "${minutes}m" make -C "$tree" test \
    >"$logs-test.log" 2>&1; then
    tail -n 40 "$logs-test.log" >&2
    fail "make test failed (the whole log: $logs-test.log)"
fi
echo "fresh root as $who: make test passed in $((SECONDS - started)) s"

# wait_for PATTERN FILE SECONDS PROCESS: until a line of FILE matches PATTERN, while PROCESS
# runs; prints the line.
wait_for() {
    local line
    for _ in $(seq $(($3 * 10))); do
        line=$(grep -m 1 -E "$1" "$2" 2>/dev/null || true)
        [ -n "$line" ] && { echo "$line"; return 0; }
        kill -0 "$4" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# Ends a process started here and waits for it (timeout ends its whole process group).
end() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# No display: the virtual lamp alone, headless; its first line is its device. What the README
# says to do next, lamp-play on that device, has to light it (a frame with lamps on).
started=$SECONDS
"${as_who[@]}" timeout --kill-after=10 10m make -C "$tree" run >"$logs-run.log" 2>&1 &
run=$!
device=$(wait_for '^/dev/pts/[0-9]+$' "$logs-run.log" 300 "$run") || {
    end "$run"
    tail -n 40 "$logs-run.log" >&2
    fail "make run gave no virtual lamp (the whole log: $logs-run.log)"
}
"${as_who[@]}" timeout 60 "$tree/build/bin/lamp-play" --port "$device" "$tree/examples/blink.txt" \
    >"$logs-play.log" 2>&1 &
play=$!
wait_for '^[0-9]+( [0-9]+)* 255( |$)' "$logs-run.log" 30 "$play" >/dev/null || {
    end "$play"
    end "$run"
    fail "lamp-play lit nothing on the virtual lamp at $device (logs: $logs-run.log," \
        "$logs-play.log)"
}
end "$play"
end "$run"
echo "fresh root as $who: make run gave the virtual lamp at $device and lamp-play lit it, in" \
    "$((SECONDS - started)) s"

# A display: an X server of the user's (Xvfb, taking the first free display, as the tests' own
# do), and the window on it.
started=$SECONDS
"${as_who[@]}" timeout --kill-after=10 10m Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 \
    >"$logs-xvfb.log" 2>&1 &
xvfb=$!
display=$(wait_for '^[0-9]+$' "$logs-xvfb.log" 30 "$xvfb") || {
    end "$xvfb"
    fail "Xvfb did not start (log: $logs-xvfb.log)"
}
"${as_who[@]}" DISPLAY=":$display" timeout --kill-after=10 10m make -C "$tree" run \
    >"$logs-window.log" 2>&1 &
run=$!
shown=
for _ in $(seq 1200); do
    if "${as_who[@]}" DISPLAY=":$display" xdotool search --onlyvisible --name '^lamp-player' \
        >/dev/null 2>&1; then
        shown=yes
        break
    fi
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
end "$run"
end "$xvfb"
[ -n "$shown" ] || {
    tail -n 40 "$logs-window.log" >&2
    fail "make run showed no window on the X server (the whole log: $logs-window.log)"
}
echo "fresh root as $who: make run showed the window in $((SECONDS - started)) s"
