#!/usr/bin/env bash
# The systemd units as systemd reads them: systemd-analyze verify on lamp-play.service, the
# template lamp-play@.service and an instance of it, failing on any complaint, a warning about an
# unknown or misspelt setting included (verify itself lets those pass). Run by CTest with the
# folder of the units, made from the installed ones' sources but running the built lamp-play
# (verify checks that every command exists).
set -euo pipefail
units=$1
command -v systemd-analyze >/dev/null || {
    echo "systemd-analyze is missing (Debian's systemd package): the units are not checked"
    exit 77
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$units/lamp-play.service" "$units/lamp-play@.service" "$scratch/"
# An instance is the template under its instance's name, as systemctl enable lamp-play@NAME links it.
ln -s lamp-play@.service "$scratch/lamp-play@window-left.service"

failures=0
for unit in lamp-play.service lamp-play@.service lamp-play@window-left.service; do
    if ! complaints=$(systemd-analyze verify "$scratch/$unit" 2>&1) || [ -n "$complaints" ]; then
        echo "FAIL: systemd-analyze verify $unit:"
        echo "$complaints"
        failures=$((failures + 1))
    else
        echo "ok: $unit"
    fi
done
exit $((failures > 0))
