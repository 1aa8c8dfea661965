#!/usr/bin/env bash
# The systemd units as systemd reads them: systemd-analyze verify on lamp-play.service, the
# template lamp-play@.service and an instance of it, failing on any complaint, a warning about an
# unknown or misspelt setting included (verify itself lets those pass). Run by CTest with the
# folder of the units, made from the installed ones' sources but running the built lamp-play
# (verify checks that every command exists), the folder of the built manual pages and the
# sandbox the units share. That file is checked first, with no systemd needed: a setting given
# twice there is a slip verify never reports (the last one silently wins), so only the settings
# that add to a list may come more than once. Then the one settings model of both units: the
# settings file of lamp-play.service and the example of lamp-play@NAME.service (both as built)
# set the same keys, and each unit passes every one of them on. Last, each unit is verified
# again with the MQTT drop-in (as built) linked into its folder of drop-ins, as its manual page
# says to, and then with the live input's drop-in beside it. The virtual lamp's unit, lamp-virtual.service, is verified too, and its device checked
# to be one the players' sandbox lets them open, under the name its manual page gives.
set -euo pipefail
units=$1
pages=$2
sandbox=$3
settings=$4
example=$5
dropin=$6
liveDropin=$7
if ! twice=$(awk -F= '
    /^[[:space:]]*(#|$)/ { next }
    $1 ~ /^(DeviceAllow|SystemCallFilter|RestrictAddressFamilies|IPAddress(Allow|Deny)|(ReadWrite|ReadOnly|Inaccessible)Paths|SupplementaryGroups)$/ { next }
    seen[$1]++ == 1 { print $1 }
' "$sandbox") || [ -n "$twice" ]; then
    echo "FAIL: $sandbox sets these more than once:" $twice
    exit 1
fi
echo "ok: $(basename "$sandbox") sets each setting once"

keys() { sed -nE 's/^([A-Z_]+)=.*/\1/p' "$1" | sort; }
if [ "$(keys "$settings")" != "$(keys "$example")" ] || [ -z "$(keys "$settings")" ]; then
    echo "FAIL: $settings and $example set different keys:"
    diff <(keys "$settings") <(keys "$example") || true
    exit 1
fi
for unit in lamp-play.service lamp-play@.service; do
    for key in $(keys "$settings"); do
        grep -v '^[[:space:]]*#' "$units/$unit" | grep -Eq "\\\$(\{$key\}|$key)( |$)" || {
            echo "FAIL: $unit does not pass on $key"
            exit 1
        }
    done
done
echo "ok: both units read the same keys:" $(keys "$settings")
command -v systemd-analyze >/dev/null || {
    echo "systemd-analyze is missing (Debian's systemd package): the units are not checked"
    exit 77
}
# verify makes /run/systemd when it is missing, which only root may: where no systemd runs (a
# chroot, a container) a user's verify fails whatever the units say.
[ -d /run/systemd ] || [ -w /run ] || {
    echo "no /run/systemd here (no systemd runs) and a user may not make it: the units are" \
        "checked as root or where systemd runs"
    exit 77
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$units/lamp-play.service" "$units/lamp-play@.service" "$units/lamp-virtual.service" \
    "$units/lamp-web.service" "$scratch/"
# An instance is the template under its instance's name, as systemctl enable lamp-play@NAME links it.
ln -s lamp-play@.service "$scratch/lamp-play@window-left.service"

# verify runs `man` on each Documentation=man: page, which only an installed package would
# provide: man looks in a manual tree of the built pages instead (MANPATH replaces man's own
# search path, so an installed page, maybe older, counts for nothing), and a unit naming a page
# the build does not make still fails. Without man (man-db, which install-deps.sh brings; a
# minimal Debian has none) verify checks the rest and the pages go unchecked, said here.
mkdir -p "$scratch/man/man1"
cp "$pages"/*.1 "$scratch/man/man1/"
export MANPATH=$scratch/man
verify=(systemd-analyze verify)
if ! command -v man >/dev/null; then
    echo "note: man is missing (Debian's man-db package): the pages of Documentation= go unchecked"
    verify+=(--man=no)
fi

failures=0
check() {
    local unit=$1 what=$2
    if ! complaints=$("${verify[@]}" "$scratch/$unit" 2>&1) || [ -n "$complaints" ]; then
        echo "FAIL: systemd-analyze verify $unit$what:"
        echo "$complaints"
        failures=$((failures + 1))
    else
        echo "ok: $unit$what"
    fi
}
for unit in lamp-play.service lamp-play@.service lamp-play@window-left.service lamp-virtual.service \
    lamp-web.service; do
    check "$unit" ""
done
# The virtual lamp's device is one the player's units may open: the name it makes is the one its
# manual page gives as LAMP_PORT, in a group the players are in, of a kind their sandbox allows.
link=$(sed -nE 's/^ExecStart=.* --link ([^ ]+) .*/\1/p' "$scratch/lamp-virtual.service")
group=$(sed -nE '/^ExecStart=/,/^[^ ]/ s/.*--group ([^ ]+).*/\1/p' "$scratch/lamp-virtual.service")
if [ -z "$link" ] || ! grep -q "LAMP_PORT=$link" "$pages/virtual-lamp-headless.1" \
    || ! grep -q "^RuntimeDirectory=$(basename "$(dirname "$link")")\$" "$scratch/lamp-virtual.service"; then
    echo "FAIL: lamp-virtual.service's link ($link) is not in its runtime folder, or not the" \
        "LAMP_PORT that virtual-lamp-headless(1) gives"
    failures=$((failures + 1))
elif ! grep -q "^SupplementaryGroups=$group\$" "$sandbox" || ! grep -q '^DeviceAllow=char-pts rw' "$sandbox"; then
    echo "FAIL: the players' sandbox does not let them open the virtual lamp (group $group, char-pts)"
    failures=$((failures + 1))
else
    echo "ok: lamp-virtual.service's $link is a device the players may open"
fi
# The drop-in for the plain unit, and for every instance of the template.
for folder in lamp-play.service.d lamp-play@.service.d; do
    mkdir "$scratch/$folder"
    ln -s "$dropin" "$scratch/$folder/mqtt.conf"
done
check lamp-play.service " with the MQTT drop-in"
check lamp-play@window-left.service " with the MQTT drop-in"
for folder in lamp-play.service.d lamp-play@.service.d; do
    ln -s "$liveDropin" "$scratch/$folder/live.conf"
done
check lamp-play.service " with the MQTT and live drop-ins"
check lamp-play@window-left.service " with the MQTT and live drop-ins"
exit $((failures > 0))
