#!/usr/bin/env bash
# The README's start on a new machine, where a new user is: a Debian 12 root as debootstrap makes
# it (its default set of packages, then make, git and sudo, nothing of ours), a clean clone of the
# committed tree, and in it `make test`, then `make run` with no display and on an X server
# (tests/fresh/in-root.sh). Once as root and once, in a copy of its own, as a normal user with
# sudo, whose install of the packages goes through sudo. Needs root (debootstrap, chroot,
# mounts). The root is built once and kept in LAMP_FRESH_CACHE (default
# /var/cache/lamp-player-fresh), rebuilt when what it is made of changes; each run has a fresh
# copy. LAMP_FRESH_MINUTES bounds each `make test` (default 30); logs land in build-fresh/.
# `make fresh-test`; CI runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || {
    echo "the fresh-root test needs root (debootstrap, chroot, mounts)" >&2
    exit 1
}
scripts/install-deps.sh debootstrap
minutes=${LAMP_FRESH_MINUTES:-30}
user=${LAMP_FRESH_USER:-lamp-fresh}
fail() {
    echo "fresh-root test: $*" >&2
    exit 1
}
out=build-fresh
rm -rf --one-file-system "$out"
mkdir -p "$out"
logs=$(cd "$out" && pwd)

# in_namespaces MINUTES COMMAND...: COMMAND in mount, process and IPC namespaces of its own, for
# at most MINUTES. Each link of the chain dies with the one that started it (--pdeathsig,
# --kill-child), so the namespaces end when this script does, killed outright or not, and with
# them every process and mount in them (debootstrap's own mounts included).
in_namespaces() {
    local minutes=$1
    shift
    setpriv --pdeathsig KILL timeout --foreground --kill-after=30 "${minutes}m" \
        setpriv --pdeathsig KILL unshare --mount --propagation private --pid --ipc --fork \
        --kill-child -- "$@"
}

# The copies' apt reads what this machine's does (a Debian installed from its installer has the
# updates and the security suite besides the release); debootstrap takes the release's mirror.
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
mirror=${LAMP_FRESH_MIRROR:-$(grep -v '^#' "$sources" | grep -o -E 'https?://[^ ]+' |
    grep -v security | head -n 1 || true)}
mirror=${mirror:-http://deb.debian.org/debian}
# shellcheck disable=SC2054 # one argument, a list
debootstrap=(debootstrap --include=make,git,sudo bookworm)
cache=${LAMP_FRESH_CACHE:-/var/cache/lamp-player-fresh}
key=$( { echo "${debootstrap[*]} $mirror"; grep -v '^#' "$sources"; } | sha256sum | cut -c1-16)
image=$cache/$key
mkdir -p "$cache/archives"
exec 9>"$cache/lock"
# Held to the end: a run that rebuilds the root would take it from under another's copy.
flock -w 1800 9 || fail "the cache $cache stays locked"
if [ ! -f "$image/complete" ]; then
    echo "building the fresh root in $image (${debootstrap[*]} from $mirror)"
    started=$SECONDS
    rm -rf --one-file-system "$image.new"
    mkdir -p "$image.new"
    in_namespaces 30 "${debootstrap[@]}" "$image.new/root" "$mirror" \
        >"$logs/debootstrap.log" 2>&1 || {
        tail -n 20 "$logs/debootstrap.log" >&2
        fail "debootstrap failed (the whole log: $logs/debootstrap.log)"
    }
    rm -f "$image.new/root/etc/apt/sources.list"
    cp "$sources" "$image.new/root$sources"
    # No init runs in a chroot: a package's daemon (mosquitto, dbus) that its install starts
    # would run on outside it and listen on this machine's ports. Refused, as chroot builders
    # refuse it (invoke-rc.d's policy; the package is installed all the same).
    printf '#!/bin/sh\nexit 101\n' >"$image.new/root/usr/sbin/policy-rc.d"
    chmod 0755 "$image.new/root/usr/sbin/policy-rc.d"
    touch "$image.new/complete"
    for old in "$cache"/*/; do
        case "${old%/}" in
        "$image.new" | "$cache/archives") ;;
        *) rm -rf --one-file-system "${old%/}" ;;
        esac
    done
    mv "$image.new" "$image"
    echo "built the fresh root in $((SECONDS - started)) s"
fi

# run_in_copy USER: a fresh copy, the user (with sudo, no password asked, as a box's owner has)
# unless root, a clone of the committed tree in its home, and the README's commands there.
run_in_copy() {
    local who=$1 home=/root copy=$logs/root-$1 started=$SECONDS
    rm -rf --one-file-system "$copy"
    cp -a "$image/root" "$copy"
    cp -L /etc/resolv.conf "$copy/etc/resolv.conf"
    # The authorities this network's machines trust (a proxy's, say), as a box on it has them:
    # the root's ca-certificates takes them in when the deps install it.
    if [ -d /usr/local/share/ca-certificates ]; then
        install -d "$copy/usr/local/share/ca-certificates"
        cp -a /usr/local/share/ca-certificates/. "$copy/usr/local/share/ca-certificates/"
    fi
    if [ "$who" != root ]; then
        home=/home/$who
        chroot "$copy" useradd --create-home --shell /bin/bash --groups sudo "$who"
        echo "$who ALL=(ALL:ALL) NOPASSWD: ALL" >"$copy/etc/sudoers.d/$who"
        chmod 0440 "$copy/etc/sudoers.d/$who"
    fi
    git clone -q --no-hardlinks "$PWD" "$copy$home/lamp-player"
    chroot "$copy" chown -R "$who:" "$home/lamp-player"
    echo "fresh root as $who: a copy and a clone of $(git rev-parse --short HEAD) in" \
        "$((SECONDS - started)) s"
    LAMP_FRESH_ARCHIVES=$cache/archives in_namespaces "$((minutes + 25))" \
        tests/fresh/in-root.sh "$copy" "$who" "$home" "$logs/$who" "$minutes" ||
        fail "the run as $who failed; its logs are in $out/"
    rm -rf --one-file-system "$copy"
}
run_in_copy root
run_in_copy "$user"
echo "fresh-root test: make test and make run work as root and as $user with sudo"
