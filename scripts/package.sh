#!/usr/bin/env bash
# Builds the Debian packages into build-package/, shows their metadata and has lintian check
# them:
#   scripts/package.sh            the packages
#   scripts/package.sh --verify   also installs lamp-play's package on this machine and has
#                                 systemd-analyze verify its units (CI does this)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file lintian
# Built with the flags Debian builds its own packages with, every hardening option on.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTING=OFF \
      "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
cmake --build build-package -j "${JOBS:-$(nproc)}" --target lamp-player lamp-play lamp-check lamp-ctl lamp-web virtual-lamp virtual-lamp-headless lamp-docs
rm -f build-package/*.deb
(cd build-package && cpack)
for deb in build-package/*.deb; do
    echo "== $deb"
    dpkg-deb -I "$deb"
done

# Debian's own checks: an error fails the build; the warnings and notes are shown.
lintian --fail-on error --display-info build-package/*.deb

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
    web=(build-package/lamp-web_*.deb)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "./${web[0]}"
    systemd-analyze verify /usr/lib/systemd/system/lamp-play.service \
        /usr/lib/systemd/system/lamp-play@.service /usr/lib/systemd/system/lamp-web.service
    echo "systemd-analyze verify: lamp-play.service, lamp-play@.service and lamp-web.service are fine"
fi
