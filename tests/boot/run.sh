#!/usr/bin/env bash
# The lamp-play service under real systemd: boots a Debian 12 guest under QEMU with the built
# lamp-play package installed and enabled (and lamp-web's, reached from the host through a
# forwarded port), the lamp on an emulated UART (the guest's ttyS1) and
# on an emulated USB serial adapter, and checks what reaches both lines and what the journal
# says (boot_test.py). Needs root (it assembles the guest's disk); makes the packages when
# build-package/ has none. Logs in build-boot/. `make boot-test`; CI runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "the boot test needs root (it builds the guest's disk)" >&2; exit 1; }
scripts/install-deps.sh qemu-system-x86 mmdebstrap e2fsprogs python3
ls build-package/lamp-play_*.deb build-package/lamp-web_*.deb >/dev/null 2>&1 || scripts/package.sh
deb=$(ls build-package/lamp-play_*.deb | tail -n 1)
web=$(ls build-package/lamp-web_*.deb | tail -n 1)

image=$(tests/boot/build-image.sh "$deb" "$web")

out=build-boot
rm -rf "$out"
mkdir -p "$out"
root=$out/root
mkdir "$root"
tar -C "$root" -xf "$image/rootfs.tar"
# Installed as apt would (the guest has the dependencies): the package's own files and its
# record in the guest's package database.
dpkg --root="$root" --log=/dev/null -i "$deb" "$web" >"$out/dpkg.log"
# The lamp starts on the UART; the test names the adapter later. The pattern is readable by the
# service's own user.
install -d -m 0755 "$root/srv/lamp"
install -m 0644 tests/boot/pattern-a.txt "$root/srv/lamp/pattern.txt"
install -m 0644 tests/boot/pattern-b.txt "$root/srv/lamp/pattern-b.txt"
# The settings as an older version wrote them (no LAMP_OPTIONS), which an upgrade that keeps
# them leaves in place: they still play.
cat >"$root/etc/default/lamp-play" <<'EOF'
LAMP_PORT=/dev/ttyS1
LAMP_PATTERN=/srv/lamp/pattern.txt
LAMP_MQTT_URL=
LAMP_MQTT_NAME=
LAMP_MQTT_PASSWORD_FILE=
LAMP_PATTERNS=
EOF
chroot "$root" systemctl enable lamp-play.service
# lamp-web for the phones of the LAN, the guest's one network the host's forwarded port (QEMU's
# user network, restricted: nothing leaves it), its address from systemd-networkd.
printf '%s\n' LAMP_WEB_LISTEN=0.0.0.0:8420 LAMP_WEB_OPTIONS= >"$root/etc/default/lamp-web"
printf '%s\n' '[Match]' 'Name=en* eth*' '[Network]' 'DHCP=ipv4' \
    >"$root/etc/systemd/network/20-boot-test.network"
chroot "$root" systemctl enable lamp-web.service systemd-networkd.service
# A file system made from the folder (no mount, no loop device), with room to spare.
mke2fs -q -t ext4 -L root -d "$root" "$out/disk.img" 2G
rm -rf "$root"

exec python3 tests/boot/boot_test.py --kernel "$image/vmlinuz" --initrd "$image/initrd.img" \
    --disk "$out/disk.img" --out "$out"
