#!/usr/bin/env bash
# The installer as a user runs it, silently, in a Wine prefix of its own (so
# that the build's registration, which the other tests use, stays as it is):
# it installs both widths and registers each with the regsvr32 of its width;
# a 32-bit and a 64-bit script host then create the control by its ProgID
# and compress a file with the installed samples; the silent uninstaller
# leaves no file, no class, no ProgID, no type library and no entry behind.
# usage: installer_test.sh SETUP DISTDIR PREFIX
set -euo pipefail
[ -f "$1" ] || { echo "no installer at $1: scripts/dist.sh makes it"; exit 1; }
setup=$(realpath "$1") dist=$(realpath "$2")
export WINEPREFIX=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    wineserver -w
fi
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# Neither the server nor the prefix's services may hold the lock after us.
wineserver -p 9>&-
wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true

fail=0
no() { echo "FAILED: $*"; fail=1; }
w() { winepath -w "$1"; }
wine64=/usr/lib/wine/wine64
reg() { wine reg "$@" </dev/null 2>/dev/null | tr -d '\r'; }
regvalue() {  # regvalue KEY VIEW [VALUE]: the value's data, or nothing
    if [ $# -gt 2 ]; then reg query "$1" /v "$3" "/reg:$2"; else reg query "$1" /ve "/reg:$2"; fi |
        sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -1
}
haskey() { wine reg query "$1" "/reg:$2" </dev/null >/dev/null 2>&1; }
pf64="$WINEPREFIX/drive_c/Program Files/KelpGzip"
pf32="$WINEPREFIX/drive_c/Program Files (x86)/KelpGzip"
uninstkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip'
progid='HKCR\KelpGZip150a.KelpGzip'
tmp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")
rm -rf "$tmp/KelpSoftware"

# A leftover from an interrupted run goes first.
if [ -f "$pf64/uninstall.exe" ]; then
    wine "$pf64/uninstall.exe" /S _?="C:\\Program Files\\KelpGzip" </dev/null || true
fi

start=$(date +%s)
wine "$setup" /S </dev/null || no "the installer exited $?"

# The files, where each width belongs, byte for byte.
for wd in 32:"$pf32" 64:"$pf64"; do
    width=${wd%%:*} dir=${wd#*:}
    for f in kelpgzips150.ocx kelpcli.exe; do
        cmp -s "$dist/bin$width/$f" "$dir/$f" || no "$dir/$f is not the $width-bit $f"
    done
done
expected=$( (cd "$dist" && find . -type f ! -path './bin*' | sed 's|^\./||'; echo uninstall.exe;
             echo kelpgzips150.ocx; echo kelpcli.exe) | sort)
[ "$(cd "$pf64" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ] || no "other files in $pf64"
[ "$(cd "$pf32" && find . -type f | sort)" = "$(printf './kelpcli.exe\n./kelpgzips150.ocx')" ] ||
    no "other files in $pf32"

# Registration: one ProgID, one class in each registry view, each pointing
# at the control of its width; the type library; the Add/Remove entry in
# the 64-bit view.
clsid=$(regvalue "$progid\\CLSID" 64)
[ -n "$clsid" ] || no "no ProgID"
[ "$(regvalue "HKCR\\CLSID\\$clsid\\InprocServer32" 32)" = 'C:\Program Files (x86)\KelpGzip\kelpgzips150.ocx' ] ||
    no "the 32-bit view's class is not the 32-bit control"
[ "$(regvalue "HKCR\\CLSID\\$clsid\\InprocServer32" 64)" = 'C:\Program Files\KelpGzip\kelpgzips150.ocx' ] ||
    no "the 64-bit view's class is not the 64-bit control"
libid=$(regvalue "HKCR\\CLSID\\$clsid\\TypeLib" 64)
typelib=$(reg query "HKCR\\TypeLib\\$libid" /s /reg:64)
for pair in 'win32|C:\Program Files (x86)\KelpGzip\kelpgzips150.ocx' 'win64|C:\Program Files\KelpGzip\kelpgzips150.ocx'; do
    grep -A1 "[\\]${pair%%|*}\$" <<<"$typelib" | grep -qF "${pair#*|}" || no "no ${pair%%|*} type library at ${pair#*|}"
done
[ "$(regvalue "$uninstkey" 64 UninstallString)" = '"C:\Program Files\KelpGzip\uninstall.exe"' ] ||
    no "no Add/Remove Programs entry in the 64-bit view"
! haskey "$uninstkey" 32 || no "an Add/Remove Programs entry in the 32-bit view"

# Each script host of each width, started by its Windows path, creates the
# control by its ProgID and compresses a file with an installed sample.
seq 1 200000 >"$work/in.txt"
hosts=("x86|wine|C:\\windows\\syswow64\\cscript.exe" "AMD64|$wine64|C:\\windows\\system32\\cscript.exe")
for h in "${hosts[@]}"; do
    IFS='|' read -r arch launcher cscript <<<"$h"
    got=$("$launcher" "$cscript" //nologo "$(w "$here/width.js")" </dev/null | tr -d '\r')
    [ "$got" = "$arch" ] || { no "$cscript ran as '$got', not $arch"; continue; }
    for sample in compress.js compress.vbs; do
        out="$work/$arch-$sample.gz"
        "$launcher" "$cscript" //nologo "C:\\Program Files\\KelpGzip\\samples\\$sample" "$(w "$work/in.txt")" \
            "$(w "$out")" 9 </dev/null >"$work/log" || { no "$arch $sample failed: $(cat "$work/log")"; continue; }
        cmp -s <(gzip -dc "$out") "$work/in.txt" || no "$arch $sample wrote no good gzip file"
    done
done
# Each width ran its own control, which deployed its own engine.
[ -f "$tmp/KelpSoftware/kelpgzip150.kelp" ] || no "the 32-bit host did not run the 32-bit control"
[ -f "$tmp/KelpSoftware/kelpgzip150x64.kelp" ] || no "the 64-bit host did not run the 64-bit control"
# The installed command-line tool.
cp "$work/in.txt" "$work/cli.txt"
wine "$pf64/kelpcli.exe" -q "$(w "$work/cli.txt")" </dev/null || no "the installed kelpcli failed"
cmp -s <(gzip -dc "$work/cli.txt.gz") "$work/in.txt" || no "the installed kelpcli wrote no good gzip file"

# Removing one width leaves the other reachable by the ProgID both share.
wine 'C:\windows\syswow64\regsvr32.exe' /s /u 'C:\Program Files (x86)\KelpGzip\kelpgzips150.ocx' </dev/null ||
    no "the 32-bit control did not unregister"
haskey "$progid" 64 || no "unregistering the 32-bit control removed the ProgID the 64-bit one still uses"
"$wine64" 'C:\windows\system32\cscript.exe' //nologo "C:\Program Files\KelpGzip\samples\compress.js" \
    "$(w "$work/in.txt")" "$(w "$work/alone.gz")" 1 </dev/null >"$work/log" ||
    no "the 64-bit control alone failed: $(cat "$work/log")"
cmp -s <(gzip -dc "$work/alone.gz") "$work/in.txt" || no "the 64-bit control alone wrote no good gzip file"

# The uninstaller hands over to a copy of itself and returns: wait for it.
wine "$pf64/uninstall.exe" /S </dev/null || no "the uninstaller exited $?"
for _ in $(seq 1 600); do
    [ -e "$pf64" ] || [ -e "$pf32" ] || haskey "$uninstkey" 64 || break
    sleep 0.1
done
[ ! -e "$pf64" ] || no "left behind: $(cd "$pf64" && find . | tr '\n' ' ')"
[ ! -e "$pf32" ] || no "left behind: $(cd "$pf32" && find . | tr '\n' ' ')"
for view in 32 64; do
    ! haskey "$progid" $view || no "the ProgID is still there ($view-bit view)"
    [ -z "$clsid" ] || ! haskey "HKCR\\CLSID\\$clsid" $view || no "the class is still there ($view-bit view)"
    [ -z "$libid" ] || ! haskey "HKCR\\TypeLib\\$libid" $view || no "the type library is still registered ($view-bit view)"
    ! haskey "$uninstkey" $view || no "the Add/Remove Programs entry is still there ($view-bit view)"
done
[ $fail = 0 ] && echo "installer: installed, used from both widths and removed in $(($(date +%s) - start)) s"
exit $fail
