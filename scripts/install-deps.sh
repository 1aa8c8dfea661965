#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the screenshot need, if any is missing.
# Non-interactive; uses sudo only when not run as root.
set -euo pipefail

# The window's tests drive it on Xvfb with the keyboard (xdotool), read its windows' properties
# (x11-utils' xprop) and the clipboard (xclip); groff formats the manual pages for their test;
# systemd's systemd-analyze checks the units, and man-db's man finds the pages they name; the
# media controls' tests run a session bus of their own (dbus) and steer the window with
# playerctl. lamp-play's MQTT client is libmosquitto (found through pkg-config); its tests run a
# mosquitto broker of their own and talk to it with mosquitto_pub and mosquitto_sub, over TLS
# with certificates that openssl makes. lamp-play tells systemd it is ready and alive with
# libsystemd's sd_notify. scripts/check-style.sh runs clang-format and clang-tidy. lamp-web serves
# HTTP and WebSockets with Qt's own modules and prints its QR code with libqrencode; its page is
# tested in Debian's chromium, driven by playwright-core from npm (tests/browser, installed there
# at the version its package-lock.json names). The live input's tests send with real E1.31 and
# Art-Net senders, the npm packages of tests/live-sender/package.json, on Node.js.
packages=(cmake make g++ pkg-config qt6-base-dev qt6-serialport-dev libxcb1-dev xvfb xauth
    groff-base man-db fonts-dejavu-core xdotool x11-utils xclip systemd dbus playerctl
    libmosquitto-dev mosquitto mosquitto-clients openssl libsystemd-dev clang-format clang-tidy
    qt6-httpserver-dev qt6-websockets-dev libqrencode-dev chromium
    "$@")
root="$(cd "$(dirname "$0")/.." && pwd)"

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm by command, not by package: a box may have them from elsewhere (a nodejs package
# that brings its own npm, which Debian's npm conflicts with).
command -v npm >/dev/null || missing+=(nodejs npm)

# The npm libraries of the tests, into the tree (not the system), as their lock files name them:
# the browser test's and the live senders'. Once npm is there.
npmLibraries() {
    local folder
    for folder in "$root/tests/browser" "$root/tests/live-sender"; do
        [ -f "$folder/node_modules/.package-lock.json" ] \
            && [ ! "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ] \
            && continue
        echo "installing: the npm libraries of ${folder#"$root"/} (npm ci)"
        npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
    done
}
if [ ${#missing[@]} -eq 0 ]; then
    npmLibraries
    exit 0
fi

asRoot="missing: ${missing[*]}; as root, run: apt-get install ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "$asRoot" >&2
        exit 1
    }
    # A user sudo does not let in (sudo -l says so, once asked for the password if it needs one)
    # gets the same hint, not apt-get's failure under sudo.
    sudo -n true 2>/dev/null || sudo -l >/dev/null || {
        echo "$asRoot" >&2
        exit 1
    }
    sudo=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
npmLibraries
