#!/bin/sh
# Starts or stops the Wine session that the Windows tests run in.
#
#   wine_session.sh start|stop
#
# WINEPREFIX must be set (the tests keep it in the build tree). No display is
# needed. "start" creates the prefix the first time (wineboot, ~10-20 s), then
# keeps one wineserver and Wine's own services running with their standard
# streams on /dev/null: services started by a test's wine process would
# inherit that test's pipes and keep ctest waiting on them.
set -eu

: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to install Mono or Gecko.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

log="${WINEPREFIX%/}.log"

case "${1:-}" in
start)
    command -v wine >/dev/null || { echo "wine_session: wine is not installed" >&2; exit 1; }
    mkdir -p "$WINEPREFIX"
    : >"$log"
    # A session left over in this prefix (an interrupted run) goes first.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >>"$log" 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine_session: creating $WINEPREFIX"
        if ! timeout 600 wineboot -i </dev/null >>"$log" 2>&1; then
            echo "wine_session: wineboot failed; its log:" >&2
            cat "$log" >&2
            exit 1
        fi
    fi
    # Starts Wine's services if they are not running yet, detached from us.
    if ! timeout 300 wine cmd /c exit </dev/null >>"$log" 2>&1; then
        echo "wine_session: wine cannot run a program; its log:" >&2
        cat "$log" >&2
        exit 1
    fi
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: wine_session.sh start|stop" >&2
    exit 2
    ;;
esac
