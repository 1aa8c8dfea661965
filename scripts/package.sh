#!/usr/bin/env bash
# Builds the Debian packages into build-package/ and shows their metadata:
#   scripts/package.sh            the packages
#   scripts/package.sh --verify   also installs lamp-play's package on this machine and has
#                                 systemd-analyze verify its unit (CI does this)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTING=OFF
cmake --build build-package -j "$(nproc)" --target lamp-player lamp-play lamp-check virtual-lamp lamp-docs
rm -f build-package/*.deb
(cd build-package && cpack)
for deb in build-package/*.deb; do
    echo "== $deb"
    dpkg-deb -I "$deb"
done

# lamp-play is for boxes with no display: it must not pull in a window system.
play=(build-package/lamp-play_*.deb)
if dpkg-deb -f "${play[0]}" Depends | grep -Eiq 'gui|widgets|x11|xcb|wayland'; then
    echo "lamp-play's package depends on a window system" >&2
    exit 1
fi

if [ "${1:-}" = "--verify" ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    scripts/install-deps.sh systemd
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "./${play[0]}"
    systemd-analyze verify /usr/lib/systemd/system/lamp-play.service
    echo "systemd-analyze verify: lamp-play.service is fine"
fi
