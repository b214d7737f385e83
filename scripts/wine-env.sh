# Sourced by the other scripts: the project's own Wine prefix, its lock and
# its server.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${KELP_WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
# Wine names Unix files in the locale's character set: in a bare environment
# (no LANG) that is ASCII, and a file name outside it cannot be made.
case "$(locale charmap 2>/dev/null)" in
UTF-8) ;;
*) export LC_ALL=C.UTF-8 ;;
esac
# No Mono or Gecko: nothing may be downloaded, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# One script at a time on a prefix: wine_lock "$@" runs the calling script
# again under flock on a lock file beside the prefix, and holds the lock for
# that run's whole life. The flock process alone holds it (-o): no server or
# program the script starts inherits it, so a killed script never leaves the
# lock held behind it. A script started by one holding the lock (the build
# from the test run, a re-run under a display) finds it held and goes on.
wine_lock() {
    local lock="$WINEPREFIX.lock"
    mkdir -p "$(dirname "$lock")"
    : >>"$lock"
    # Known by the file itself, whatever path named the prefix.
    local id
    id=$(stat -L -c %d:%i "$lock")
    [ "${KELP_WINE_LOCKED:-}" = "$id" ] && return 0
    if ! flock -n "$lock" true; then
        echo "$(basename "$0"): waiting for another script to finish with $WINEPREFIX" >&2
    fi
    export KELP_WINE_LOCKED="$id"
    exec flock -o "$lock" bash "$0" "$@"
}

# Starts a fresh server for the prefix (creating the prefix on first use).
# Run it where the tests will run: the prefix's desktop binds to the display
# that is current here, or to none. Only under the lock: then a server still
# running is a leftover (the build's, or one a killed script left behind),
# never another script's.
wine_start() {
    if [ "${KELP_WINE_LOCKED:-}" != "$(stat -L -c %d:%i "$WINEPREFIX.lock" 2>/dev/null)" ]; then
        echo "wine_start: the script must take the prefix's lock first (wine_lock)" >&2
        return 1
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 </dev/null
        wineserver -w
    fi
    if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg"; then
        # Without a window manager, managed windows make every message box
        # wait for one before it closes.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
        wineserver -w
    fi
    # A persistent server makes every later start quick. The first program
    # also starts the prefix's services; start them here with no pipe of ours
    # inherited, or a test runner would wait for them to end.
    wineserver -p || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
    wineserver -k 2>/dev/null || true
}
