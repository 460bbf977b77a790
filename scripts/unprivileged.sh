#!/usr/bin/env bash
# The default test suite as a user without root, where permission bits hold:
# an output directory without write permission, an unreadable piece, a
# read-only temporary directory are refused only then. Run as root, it copies
# the source tree to a scratch directory owned by an unprivileged uid
# (UNPRIVILEGED_UID, default 65534, "nobody") and configures, builds and
# tests the default preset there as that uid, with no supplementary groups.
# Run as another user, it tests build/default as it is.
#
# DOVRA_TEST_UNPRIVILEGED=1 is set for the tests: a test that needs permission
# bits to hold fails, instead of skipping, when they do not.
#
#   scripts/unprivileged.sh
# Environment: CHECK_JOBS (default 4) build and test jobs.
set -euo pipefail
exec </dev/null

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=${CHECK_JOBS:-4}
export DOVRA_TEST_UNPRIVILEGED=1

if [ "$(id -u)" -ne 0 ]; then
    [ -d build/default ] || { echo "unprivileged: build the default preset first" >&2; exit 1; }
    exec ctest --preset default --parallel "$jobs"
fi

uid=${UNPRIVILEGED_UID:-65534}
command -v setpriv >/dev/null || { echo "unprivileged: setpriv (util-linux) is not installed" >&2; exit 1; }
# Under /tmp: a root TMPDIR may be closed to other users.
work=$(mktemp -d /tmp/dovra-unprivileged.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The copy holds what the build reads: no build trees, no git metadata.
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work" -xf -
mkdir -p "$work/tmp" "$work/home"
chown -R "$uid:$uid" "$work"
chmod 0755 "$work"

as_user() {
    (cd "$work" && setpriv --reuid="$uid" --regid="$uid" --clear-groups --reset-env \
        env HOME="$work/home" TMPDIR="$work/tmp" USER=unprivileged LOGNAME=unprivileged \
        PATH="$PATH" DOVRA_TEST_UNPRIVILEGED=1 "$@")
}

[ "$(as_user id -u 2>/dev/null)" = "$uid" ] || { echo "unprivileged: cannot run as uid $uid in $work" >&2; exit 1; }
as_user cmake --preset default >/dev/null
as_user cmake --build --preset default --parallel "$jobs" >"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; exit 1; }
as_user ctest --preset default --parallel "$jobs"
