#!/usr/bin/env bash
# Runs the README's `make test` again as a normal user, made here for the purpose: no sudo, in
# the serial devices' group only. Root opens exclusive and permission-less devices and writes
# every lock folder, so a fault that only a user meets passes unseen in a run as root. The user
# builds its own copy of the tree, which also shows the build needs nothing of root's.
# Run as root with no terminal (CI); LAMP_TEST_USER names the user, LAMP_TEST_MINUTES bounds
# the build and the run together, JOBS is passed on to make.
set -euo pipefail
cd "$(dirname "$0")/.."
user=${LAMP_TEST_USER:-lamp-test}
minutes=${LAMP_TEST_MINUTES:-30}
jobs=${JOBS:-$(nproc)}

[ "$(id -u)" -eq 0 ] || { echo "test-as-user.sh makes a user, so it runs as root" >&2; exit 2; }
id -u "$user" >/dev/null 2>&1 ||
    useradd --create-home --user-group --shell /usr/sbin/nologin "$user"
# A user that can become root would prove nothing.
[ "$(id -u "$user")" -ne 0 ] || { echo "$user is root" >&2; exit 2; }
for privileged in root sudo wheel; do
    case " $(id -nG "$user") " in *" $privileged "*)
        echo "$user is in group $privileged: not a normal user" >&2; exit 2 ;;
    esac
done
usermod --append --groups dialout "$user"

home=$(getent passwd "$user" | cut -d: -f6)
tree=$home/lamp-player
rm -rf "$tree"
runuser -u "$user" -- mkdir -p "$tree"
tar -C . --exclude=./.git --exclude='./build*' -cf - . | runuser -u "$user" -- tar -C "$tree" -xf -

# The programs that root's test runs kill leave their lock files in /run/lock, named after
# pseudo-terminals the user's tests get again, and the sticky folder lets no user remove them:
# the user's run has a lock folder of its own, empty, with the machine's owner and mode.
private_locks=()
if unshare --mount true 2>/dev/null; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    private_locks=(unshare --mount --propagation private -- sh -c
        'mount -t tmpfs -o "$0",nosuid,nodev,size=8m tmpfs /run/lock && exec "$@"'
        "$(stat -L -c 'mode=%a,uid=%u,gid=%g' /run/lock)")
else
    echo "note: no mount namespace here, so lock files that root's runs left stay in the way"
fi
# A clean environment, as a login has: nothing of root's, and a runtime folder of its own.
runtime=$(runuser -u "$user" -- mktemp -d)
trap 'rm -rf "$runtime"' EXIT
as_user=("${private_locks[@]}" runuser -u "$user" -- env -i HOME="$home" USER="$user"
    LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime")
"${as_user[@]}" test -w /run/lock ||
    echo "note: $user cannot write /run/lock; Qt keeps its lock files in /tmp then"
echo "running the suite as $user ($(id "$user")), at most $minutes minutes"
# timeout ends the whole process group, so no test program outlives the bound.
"${as_user[@]}" timeout --kill-after=30 "${minutes}m" make -C "$tree" test JOBS="$jobs"
