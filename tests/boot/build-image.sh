#!/usr/bin/env bash
# The guest of the boot test, built once and kept: a Debian 12 root file system with systemd,
# udev, the kernel and what the packages named (lamp-play's, lamp-web's) depend on (their Depends),
# as a tar archive, with the kernel and its initial RAM disk beside it. Prints the folder that
# holds them. The folder's name is a hash of everything it is built from, so a change to this
# script, to the guest's files or to the package's dependencies builds a new one; older ones
# are removed. Kept in LAMP_BOOT_CACHE (default /var/cache/lamp-player-boot).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${LAMP_BOOT_CACHE:-/var/cache/lamp-player-boot}
suite=bookworm
# The machine's own Debian sources: the guest comes from the mirror apt uses here.
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list

# The packages' dependencies by name; versions come from the suite, as apt would choose them.
depends=$(for package in "$@"; do dpkg-deb -f "$package" Depends; echo ,; done \
          | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g' \
          | grep -v '^$' | sort -u | paste -sd, -)
packages="systemd,systemd-sysv,udev,kmod,linux-image-amd64,$depends"

key=$( { cat "$0" "$here"/guest/*; echo "$suite $packages"; grep -v '^#' "$sources"; } \
       | sha256sum | cut -c1-16)
image=$cache/$key
mkdir -p "$cache"
exec 9>"$cache/lock"
flock -w 1800 9 || { echo "the boot image cache $cache stays locked" >&2; exit 1; }
if [ -f "$image/complete" ]; then
    echo "$image"
    exit 0
fi

echo "building the boot test's guest in $image (packages: $packages)" >&2
rm -rf "$image.new"
mkdir -p "$image.new"
# An initial RAM disk with just what mounts the root file system on the virtual disk: small,
# so that an emulated processor unpacks it quickly.
initramfs_setup='mkdir -p "$1/etc/initramfs-tools/conf.d"
echo MODULES=list > "$1/etc/initramfs-tools/conf.d/boot-test.conf"
printf "%s\n" virtio_pci virtio_blk crc32c_generic ext4 > "$1/etc/initramfs-tools/modules"'
# No prompts and no logins: a fixed machine id (so no first-boot questions), no gettys; the
# test speaks to the guest through its agent only.
guest_setup='set -e
od -An -N16 -tx1 /dev/urandom | tr -d " \n" > "$1/etc/machine-id"; echo >> "$1/etc/machine-id"
echo lampbox > "$1/etc/hostname"
echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" > "$1/etc/fstab"
for unit in serial-getty@.service getty@.service systemd-firstboot.service; do
    ln -sf /dev/null "$1/etc/systemd/system/$unit"
done
install -m 0755 "'"$here"'/guest/boot-agent" "$1/usr/local/sbin/boot-agent"
install -m 0644 "'"$here"'/guest/boot-agent.service" "$1/etc/systemd/system/boot-agent.service"
chroot "$1" systemctl enable boot-agent.service
cp "$1"/boot/vmlinuz-* "'"$image.new"'/vmlinuz"
cp "$1"/boot/initrd.img-* "'"$image.new"'/initrd.img"'
mmdebstrap --quiet --mode=root --variant=essential --include="$packages" \
    --aptopt='APT::Install-Recommends "false"' \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    --setup-hook="$initramfs_setup" --customize-hook="$guest_setup" \
    "$suite" "$image.new/rootfs.tar" "$sources" >&2
touch "$image.new/complete"
for old in "$cache"/*/; do
    [ "${old%/}" = "$image.new" ] || rm -rf "${old%/}"
done
mv "$image.new" "$image"
echo "$image"
