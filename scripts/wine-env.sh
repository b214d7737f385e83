# Sourced by the other scripts: the project's own Wine prefix and its server.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${KELP_WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
# No Mono or Gecko: nothing may be downloaded, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Starts a fresh server for the prefix (creating the prefix on first use).
# Run it where the tests will run: the prefix's desktop binds to the display
# that is current here, or to none.
wine_start() {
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
