#!/usr/bin/env bash
# The Debian packages on a fresh Debian 12 box: both installed with apt into a root file system
# of their own (chroot; no systemd runs there, as on a box being set up), then checked as a user
# meets them: the units (the plain one and the template) not enabled by the install,
# `man lamp-play`, the bash completions, the virtual lamp with no window and its unit in
# lamp-play and no window system among lamp-play's dependencies; then removed (the settings
# files stay, nothing else) and purged, which leaves the box as it was, an enabled unit
# disabled. Needs root (chroot); makes
# the packages when build-package/ has none. lamp-web's package too: its unit not enabled, its
# token made at install for root alone, its page and completion; removed and purged alike. The root is built from Debian's mirror with
# mmdebstrap once and kept in LAMP_PACKAGES_CACHE (default /var/cache/lamp-player-packages),
# rebuilt when what it is made of changes (the packages' dependencies among it).
# `make package-test`; CI runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "the package test needs root (it uses chroot)" >&2; exit 1; }
scripts/install-deps.sh mmdebstrap
ls build-package/lamp-play_*.deb build-package/lamp-player_*.deb build-package/lamp-web_*.deb \
    >/dev/null 2>&1 || scripts/package.sh
play=$(ls build-package/lamp-play_*.deb | tail -n 1)
player=$(ls build-package/lamp-player_*.deb | tail -n 1)
web=$(ls build-package/lamp-web_*.deb | tail -n 1)

# The root: Debian 12 with apt, systemd (not running), man-db, bash-completion and what both
# packages depend on (by name; versions come from the suite, as apt would choose them), so
# that the install needs no network.
cache=${LAMP_PACKAGES_CACHE:-/var/cache/lamp-player-packages}
suite=bookworm
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
depends=$( { dpkg-deb -f "$play" Depends; echo ,; dpkg-deb -f "$player" Depends; echo ,;
    dpkg-deb -f "$web" Depends; } \
    | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g' \
    | grep -v -e '^$' -e '^lamp-play$' | sort -u | paste -sd, -)
packages="systemd,man-db,bash-completion,$depends"
debootstrap=(mmdebstrap --quiet --mode=root --variant=apt --include="$packages"
    --aptopt='APT::Install-Recommends "false"' "$suite")
key=$( { echo "${debootstrap[*]}"; grep -v '^#' "$sources"; } | sha256sum | cut -c1-16)
image=$cache/$key
mkdir -p "$cache"
exec 9>"$cache/lock"
flock -w 1800 9 || { echo "the package test's cache $cache stays locked" >&2; exit 1; }
if [ ! -f "$image/complete" ]; then
    echo "building the package test's root in $image (packages: $packages)" >&2
    rm -rf "$image.new"
    mkdir -p "$image.new"
    "${debootstrap[@]}" "$image.new/rootfs.tar" "$sources" >&2
    touch "$image.new/complete"
    for old in "$cache"/*/; do
        [ "${old%/}" = "$image.new" ] || rm -rf "${old%/}"
    done
    mv "$image.new" "$image"
fi
flock -u 9

out=build-package-test
rm -rf "$out"
mkdir -p "$out/root"
root=$(cd "$out/root" && pwd)
tar -C "$root" -xf "$image/rootfs.tar"
cp "$play" "$player" "$web" "$root/tmp/"
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
fail() {
    echo "package test: $*" >&2
    exit 1
}
# Every file of the box but what apt, dpkg and man-db keep about packages, and logs.
files() {
    (cd "$root" && find . -xdev \( -path ./var/lib/dpkg -o -path ./var/lib/apt -o \
        -path ./var/cache -o -path ./var/log -o -path ./tmp -o -path ./proc -o -path ./dev \) \
        -prune -o -print | sort)
}
files >"$out/files-before"

in_root apt-get install -y -q "/tmp/${play##*/}" "/tmp/${player##*/}" "/tmp/${web##*/}" \
    >"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; fail "apt-get install failed"; }
for package in lamp-play lamp-player lamp-web; do
    [ -f "$root/usr/share/doc/$package/copyright" ] || fail "$package has no copyright file"
done
# Not enabled on install: the box's owner names the lamp first. The template, one instance a
# lamp, comes with a lamp's settings to copy, and no instance.
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/lamp-play.service" ] \
    || fail "the install enabled lamp-play.service"
[ -f "$root/usr/lib/systemd/system/lamp-play@.service" ] || fail "lamp-play@.service is not installed"
grep -q '^LAMP_OPTIONS=' "$root/etc/lamp-play/example.conf" \
    || fail "/etc/lamp-play/example.conf is missing or has no LAMP_OPTIONS"
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/lamp-virtual.service" ] \
    || fail "the install enabled lamp-virtual.service"
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/lamp-web.service" ] \
    || fail "the install enabled lamp-web.service"
# lamp-web's token: made at install, random, for root alone (the unit's LoadCredential= hands
# it over), and what lamp-web takes.
token=$root/etc/lamp-web/token
[ "$(stat -c '%a %U:%G' "$token" 2>/dev/null)" = "600 root:root" ] \
    || fail "/etc/lamp-web/token is not 0600 root:root: $(stat -c '%a %U:%G' "$token" 2>&1)"
grep -Eqx '[A-Za-z0-9_-]{43}' "$token" || fail "/etc/lamp-web/token is not 43 characters of base64url"
in_root lamp-web --token-file /etc/lamp-web/token --print-url | grep -q '^http://127.0.0.1:8420/#token=' \
    || fail "lamp-web --print-url does not take the token made at install"
instances=$(find "$root/etc/systemd/system" -name 'lamp-play@*' | sed "s|^$root||")
[ -z "$instances" ] || fail "the install enabled instances of lamp-play@.service: $instances"

in_root man -P cat lamp-play >"$out/man-lamp-play.txt" 2>"$out/man-warnings.txt" \
    || fail "man lamp-play failed: $(cat "$out/man-warnings.txt")"
grep -q 'lamp-play - play light pattern files' "$out/man-lamp-play.txt" \
    || fail "man lamp-play shows another page: $(head -5 "$out/man-lamp-play.txt")"
for page in lamp-player lamp-check lamp-ctl virtual-lamp virtual-lamp-headless lamp-web; do
    in_root man -P cat "$page" >/dev/null 2>&1 || fail "man $page failed"
done
for command in lamp-play lamp-check lamp-ctl lamp-web; do
    completion=/usr/share/bash-completion/completions/$command
    in_root bash -c "source $completion && complete -p $command" >/dev/null \
        || fail "$completion does not load in bash"
done
# The service can be tried without hardware from lamp-play alone: the virtual lamp with no
# window and its unit come with it, and nothing of a window system (lamp-play is for boxes with
# no display).
for file in ./usr/bin/virtual-lamp-headless ./usr/lib/systemd/system/lamp-virtual.service; do
    dpkg-deb -c "$play" | awk '{ print $6 }' | grep -qx "$file" || fail "lamp-play has no $file"
done
gui=$(dpkg-deb -f "$play" Depends | tr ',' '\n' \
    | grep -Ei 'libqt6(gui|widgets|opengl|xcb)|libx11|libxcb|libgl|libegl|libwayland' || true)
[ -z "$gui" ] || fail "lamp-play depends on a window system: $gui"
in_root virtual-lamp-headless --version >/dev/null || fail "virtual-lamp-headless does not run"
echo "installed: copyright files, units not enabled, man pages and completions work"

# Enabled by hand, as the README says, so that the purge has a unit to disable.
in_root systemctl enable lamp-play.service lamp-virtual.service lamp-web.service >"$out/enable.log" 2>&1 \
    || { cat "$out/enable.log" >&2; fail "systemctl enable lamp-play lamp-virtual lamp-web failed"; }

in_root apt-get remove -y -q lamp-player lamp-play lamp-web >"$out/remove.log" 2>&1 \
    || { cat "$out/remove.log" >&2; fail "apt-get remove failed"; }
files >"$out/files-removed"
# A removed package keeps its settings (conffiles) until it is purged, and the links of an
# enabled unit, which only the purge disables.
diff "$out/files-before" "$out/files-removed" | grep '^>' | sed 's/^> //' >"$out/left-by-remove" || true
unexpected=$(grep -v -x -e './etc/default' -e './etc/default/lamp-play' -e './etc/default/lamp-web' \
    -e './etc/lamp-web' -e './etc/lamp-web/token' \
    -e './etc/lamp-play' -e './etc/lamp-play/example.conf' \
    -e './etc/systemd/system/multi-user.target.wants' \
    -e './etc/systemd/system/multi-user.target.wants/lamp-play.service' \
    -e './etc/systemd/system/multi-user.target.wants/lamp-virtual.service' \
    -e './etc/systemd/system/multi-user.target.wants/lamp-web.service' \
    -e './var/lib/systemd/deb-systemd-helper-enabled.*' "$out/left-by-remove" || true)
[ -z "$unexpected" ] || fail "remove left: $unexpected"
for settings in /etc/default/lamp-play /etc/lamp-play/example.conf; do
    [ -f "$root$settings" ] || fail "remove took the settings file $settings"
done
[ ! -e "$root/usr/lib/systemd/system/lamp-play@.service" ] || fail "remove left lamp-play@.service"

# A removed package that has no conffile and no postrm is gone already; the rest are purged.
known=$(in_root dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' lamp-player lamp-play lamp-web 2>/dev/null \
    | awk '$2 != "un" { print $1 }' || true)
[ -n "$known" ] || fail "remove left no package to purge (lamp-play has its settings file)"
# shellcheck disable=SC2086 # one word a package
in_root apt-get purge -y -q $known >"$out/purge.log" 2>&1 \
    || { cat "$out/purge.log" >&2; fail "apt-get purge failed"; }
files >"$out/files-purged"
diff "$out/files-before" "$out/files-purged" >"$out/left-by-purge" \
    || fail "the purge left the box otherwise than before the install: $(cat "$out/left-by-purge")"
echo "removed: only the settings and the enabled unit's links stayed; purged: nothing stayed"
rm -rf "$root"
