# Sourced by the tests that need a Wine prefix in which the build's control
# is not registered (the build's prefix has it registered for every other
# test): clean_prefix PREFIX takes the prefix's lock for the rest of the
# calling script, creates the prefix on first use, starts its server and
# removes an installation an interrupted run left behind. The scripts that
# share the prefix run one after the other. Each gets a folder of its own
# ($work, removed at its end with the server), "no MESSAGE" to report a
# failure (the script exits with $fail) and "w PATH" for a Windows path.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fail=0
no() { echo "FAILED: $*" >&2; fail=1; }
w() { winepath -w "$1"; }
clean_prefix() {
    export WINEPREFIX
    WINEPREFIX=$(realpath -m "$1")
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 </dev/null 9>&-
        wineserver -w
    fi
    # Neither the server nor the prefix's services may hold the lock after us.
    wineserver -p 9>&-
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    local key left
    for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip' \
               'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip'; do
        left=$(wine reg query "$key" /v InstallLocation /reg:64 </dev/null 2>/dev/null | tr -d '\r' |
               sed -n 's/^ *InstallLocation *REG_SZ *//p' || true)
        if [ -n "$left" ] && [ -f "$(winepath -u "$left")/uninstall.exe" ]; then
            wine "$left\\uninstall.exe" /S _?="$left" </dev/null || true
        fi
    done
}
