#!/usr/bin/env bash
# The installer as a user runs it, silently, in a Wine prefix of its own (so
# that the build's registration, which the other tests use, stays as it is):
# it installs both widths into the default folder and registers each with
# the regsvr32 of its width; beside it, an installation for the current
# user alone (/CURRENTUSER) goes into a folder of the user's choice and is
# removed again, leaving the one for all users as it was, and that one
# leaves the user's alone; installed again into a folder of the user's
# choice with the PATH entry, it first removes the earlier installation; a
# 32-bit and a 64-bit script host then create the control by its ProgID and
# compress a file with the installed samples, and kelpcli is found on the
# PATH; the silent uninstaller returns only when it is done and leaves no
# file, class, ProgID, type library, entry or temporary file behind.
# usage: installer_test.sh SETUP DISTDIR PREFIX
set -euo pipefail
[ -f "$1" ] || { echo "no installer at $1: scripts/dist.sh makes it"; exit 1; }
setup=$(realpath "$1") dist=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/clean_prefix.sh"
clean_prefix "$3"

wine64=/usr/lib/wine/wine64
reg() { wine reg "$@" </dev/null 2>/dev/null | tr -d '\r'; }
regvalue() {  # regvalue KEY VIEW [VALUE]: the value's data, or nothing
    if [ $# -gt 2 ]; then reg query "$1" /v "$3" "/reg:$2"; else reg query "$1" /ve "/reg:$2"; fi |
        sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -1
}
haskey() { wine reg query "$1" "/reg:$2" </dev/null >/dev/null 2>&1; }
uninstkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip'
envkey='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
progid='HKCR\KelpGZip150a.KelpGzip'
tmp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KelpGzip"
rm -rf "$tmp/KelpSoftware"
# Every entry of the machine's PATH on a line of its own.
pathentries() { regvalue "$envkey" 64 Path | tr ';' '\n'; }

pathbefore=$(pathentries)
temps() { (cd "$tmp" && find . -maxdepth 1 \( -name '~nsu*' -o -name 'ns*.tmp' \) | sort); }
tempsbefore=$(temps)

# The distribution's tree in FOLDER, byte for byte, and the uninstaller.
samefiles() {
    local folder=$1 root f
    root=$(winepath -u "$folder")
    for f in bin{32,64}/{kelpgzips150.ocx,kelpcli.exe,KelpGzip.Control.manifest}; do
        cmp -s "$dist/$f" "$root/$f" || no "$folder\\$f is not the distribution's $f"
    done
    [ "$(cd "$root" && find . -type f | sort)" = "$( (cd "$dist" && find . -type f; echo ./uninstall.exe) | sort)" ] ||
        no "other files in $folder: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
}

# Installs with the ARGUMENTS (a command line's tail, as typed: /D= takes
# no quotes, which only cmd passes on as they are) into FOLDER (a Windows
# path), checks what it wrote and prints the class and library ids:
# installed FOLDER ARGUMENTS
installed() {
    local folder=$1
    wine cmd /c "$(w "$setup") /S $2" </dev/null || no "the installer ($2) exited $?"
    samefiles "$folder"
    # One ProgID, one class in each registry view, each at the control of its
    # width; the type library; the Add/Remove entry in the 64-bit view.
    local clsid libid typelib
    clsid=$(regvalue "$progid\\CLSID" 64)
    [ -n "$clsid" ] || no "no ProgID"
    [ "$(regvalue "HKCR\\CLSID\\$clsid\\InprocServer32" 32)" = "$folder\\bin32\\kelpgzips150.ocx" ] ||
        no "the 32-bit view's class is not $folder\\bin32's control"
    [ "$(regvalue "HKCR\\CLSID\\$clsid\\InprocServer32" 64)" = "$folder\\bin64\\kelpgzips150.ocx" ] ||
        no "the 64-bit view's class is not $folder\\bin64's control"
    libid=$(regvalue "HKCR\\CLSID\\$clsid\\TypeLib" 64)
    typelib=$(reg query "HKCR\\TypeLib\\$libid" /s /reg:64)
    for pair in "win32|$folder\\bin32\\kelpgzips150.ocx" "win64|$folder\\bin64\\kelpgzips150.ocx"; do
        grep -A1 "[\\]${pair%%|*}\$" <<<"$typelib" | grep -qF "${pair#*|}" || no "no ${pair%%|*} type library at ${pair#*|}"
    done
    [ "$(regvalue "$uninstkey" 64 UninstallString)" = "\"$folder\\uninstall.exe\"" ] ||
        no "no Add/Remove Programs entry for $folder in the 64-bit view"
    ! haskey "$uninstkey" 32 || no "an Add/Remove Programs entry in the 32-bit view"
    echo "$clsid $libid"
}

start=$(date +%s)
# The default folder, Start-menu entries and no PATH entry by default.
default='C:\Program Files\KelpGzip'
installed "$default" "" >"$work/ids"
[ -f "$menu/KelpGzip reference.lnk" ] && [ -f "$menu/KelpGzip samples.lnk" ] || no "no Start-menu entries"
[ "$(pathentries)" = "$pathbefore" ] || no "the PATH changed without /PATH"
read -r clsid libid <"$work/ids"

# For the current user alone (/CURRENTUSER), beside that installation, into
# a folder of the user's choice, with the user's PATH entry. Wine looks COM
# classes up under HKLM only, so what is checked here is what the installer
# wrote: the files, each width registered under the user's classes (both
# widths' type libraries; on Wine the two widths' class keys are one key,
# which the 64-bit registration, the later one, wrote), the user's
# Add/Remove entry, PATH and Start-menu entries, and nothing changed of the
# installation for all users.
ukey='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip'
uclasses='HKCU\Software\Classes'
uenv='HKCU\Environment'
umenu="$(winepath -u "$(wine cmd /c echo %APPDATA% </dev/null | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/KelpGzip"
upathentries() { regvalue "$uenv" 64 Path | tr ';' '\n' | grep -v '^$' || true; }
upathbefore=$(upathentries)
# What an installation for all users wrote, as text.
machine() {
    local view key
    for view in 32 64; do
        for key in "HKLM\\Software\\Classes\\CLSID\\$clsid" 'HKLM\Software\Classes\KelpGZip150a.KelpGzip' \
                   "HKLM\\Software\\Classes\\TypeLib\\$libid" "$uninstkey"; do
            reg query "$key" /s "/reg:$view"
        done
    done
    pathentries
    ls -R "$(winepath -u 'C:\Program Files')" "$menu" 2>/dev/null
}
machinebefore=$(machine)
ufolder='C:\Kelp Mine\KelpGzip'
uroot=$(winepath -u "$ufolder")
wine cmd /c "$(w "$setup") /S /CURRENTUSER /PATH /D=$ufolder" </dev/null || no "the per-user installer exited $?"
samefiles "$ufolder"
[ "$(regvalue "$uclasses\\KelpGZip150a.KelpGzip\\CLSID" 64)" = "$clsid" ] || no "no ProgID under the user's classes"
[ "$(regvalue "$uclasses\\CLSID\\$clsid\\InprocServer32" 64)" = "$ufolder\\bin64\\kelpgzips150.ocx" ] ||
    no "the user's class is not $ufolder\\bin64's control"
utypelib=$(reg query "$uclasses\\TypeLib\\$libid" /s /reg:64)
for pair in "win32|$ufolder\\bin32\\kelpgzips150.ocx" "win64|$ufolder\\bin64\\kelpgzips150.ocx"; do
    grep -A1 "[\\]${pair%%|*}\$" <<<"$utypelib" | grep -qF "${pair#*|}" ||
        no "no ${pair%%|*} type library at ${pair#*|} under the user's classes"
done
[ "$(regvalue "$ukey" 64 UninstallString)" = "\"$ufolder\\uninstall.exe\"" ] || no "no Add/Remove Programs entry for $ufolder under HKCU"
[ "$(upathentries | grep -cxF "$ufolder\\bin64")" = 1 ] || no "the user's PATH does not hold $ufolder\\bin64 once"
[ -f "$umenu/KelpGzip reference.lnk" ] || no "no Start-menu entries for the user"
[ "$(machine)" = "$machinebefore" ] || no "the per-user installer changed the installation for all users: $(diff <(echo "$machinebefore") <(machine) | head -20)"
# Its kelpcli uses the control beside it.
seq 1 100000 >"$work/user.txt"
wine "$ufolder\\bin32\\kelpcli.exe" -k "$(w "$work/user.txt")" </dev/null || no "the per-user kelpcli failed"
cmp -s <(gzip -dc "$work/user.txt.gz") "$work/user.txt" || no "the per-user kelpcli wrote no good gzip file"
userbefore=$( (reg query "$uclasses\\CLSID\\$clsid" /s /reg:64; reg query "$ukey" /s /reg:64; upathentries) )

# Again into a folder of the user's choice (/D=, last, unquoted), with the
# PATH entry: the earlier installation is removed first, whole.
folder='C:\Kelp Tools\KelpGzip'
root=$(winepath -u "$folder")
installed "$folder" "/PATH /D=$folder" >"$work/ids"
[ ! -e "$(winepath -u "$default")" ] || no "the earlier installation was left: $(cd "$(winepath -u "$default")" && find . | tr '\n' ' ')"
[ "$(pathentries | grep -cxF "$folder\\bin64")" = 1 ] || no "the PATH does not hold $folder\\bin64 once: $(pathentries | tr '\n' ';')"
[ "$(pathentries | grep -vxF "$folder\\bin64")" = "$pathbefore" ] || no "the PATH lost or gained other entries"
# The installation for all users left the current user's alone.
[ "$( (reg query "$uclasses\\CLSID\\$clsid" /s /reg:64; reg query "$ukey" /s /reg:64; upathentries) )" = "$userbefore" ] ||
    no "the installer for all users changed the current user's installation"
samefiles "$ufolder"

# The per-user uninstaller removes all of its own and nothing of the
# installation for all users.
machinebefore=$(machine)
wine "$uroot/uninstall.exe" /S </dev/null || no "the per-user uninstaller exited $?"
for _ in $(seq 1 100); do [ -e "$uroot" ] || break; sleep 0.1; done
[ ! -e "$uroot" ] || no "left behind by the per-user uninstaller: $(cd "$uroot" && find . | tr '\n' ' ')"
for key in "$uclasses\\KelpGZip150a.KelpGzip" "$uclasses\\CLSID\\$clsid" "$uclasses\\TypeLib\\$libid" "$ukey"; do
    ! haskey "$key" 64 || no "$key is still there"
done
[ "$(upathentries)" = "$upathbefore" ] || no "the user's PATH is not as before: $(upathentries | tr '\n' ';')"
[ ! -e "$umenu" ] || no "the user's Start-menu entries are left"
[ "$(machine)" = "$machinebefore" ] || no "the per-user uninstaller changed the installation for all users: $(diff <(echo "$machinebefore") <(machine) | head -20)"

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
        "$launcher" "$cscript" //nologo "$folder\\samples\\$sample" "$(w "$work/in.txt")" \
            "$(w "$out")" 9 </dev/null >"$work/log" || { no "$arch $sample failed: $(cat "$work/log")"; continue; }
        cmp -s <(gzip -dc "$out") "$work/in.txt" || no "$arch $sample wrote no good gzip file"
    done
done
# Each width ran its own control, which deployed its own engine.
[ -f "$tmp/KelpSoftware/kelpgzip150.kelp" ] || no "the 32-bit host did not run the 32-bit control"
[ -f "$tmp/KelpSoftware/kelpgzip150x64.kelp" ] || no "the 64-bit host did not run the 64-bit control"
# The installed command-line tool, found on the PATH by a new command prompt,
# is the 64-bit one.
cp "$work/in.txt" "$work/cli.txt"
"$wine64" cmd /c kelpcli -q "$(w "$work/cli.txt")" </dev/null || no "kelpcli on the PATH failed"
cmp -s <(gzip -dc "$work/cli.txt.gz") "$work/in.txt" || no "kelpcli on the PATH wrote no good gzip file"
found=$("$wine64" cmd /c 'for %i in (kelpcli.exe) do @echo %~$PATH:i' </dev/null | tr -d '\r')
[ "$found" = "$folder\\bin64\\kelpcli.exe" ] || no "the kelpcli on the PATH is $found, not $folder\\bin64's"

# Removing one width leaves the other reachable by the ProgID both share.
wine 'C:\windows\syswow64\regsvr32.exe' /s /u "$folder\\bin32\\kelpgzips150.ocx" </dev/null ||
    no "the 32-bit control did not unregister"
haskey "$progid" 64 || no "unregistering the 32-bit control removed the ProgID the 64-bit one still uses"
"$wine64" 'C:\windows\system32\cscript.exe' //nologo "$folder\\samples\\compress.js" \
    "$(w "$work/in.txt")" "$(w "$work/alone.gz")" 1 </dev/null >"$work/log" ||
    no "the 64-bit control alone failed: $(cat "$work/log")"
cmp -s <(gzip -dc "$work/alone.gz") "$work/in.txt" || no "the 64-bit control alone wrote no good gzip file"

# The silent uninstaller returns when it is done: no other file, no class,
# ProgID, type library, entry, Start-menu entry or PATH entry is left. Its
# own file, which no running program can delete, and the folder go once it
# has ended; nothing is left in the temporary folder.
wine "$root/uninstall.exe" /S </dev/null || no "the uninstaller exited $?"
[ "$(cd "$root" 2>/dev/null && find . -mindepth 1 | tr '\n' ' ')" = "./uninstall.exe " ] ||
    no "left behind when it returned: $(cd "$root" && find . -mindepth 1 | tr '\n' ' ')"
for _ in $(seq 1 100); do [ -e "$root" ] || break; sleep 0.1; done
[ ! -e "$root" ] || no "left behind: $(cd "$root" && find . | tr '\n' ' ')"
[ ! -e "$menu" ] || no "Start-menu entries left behind"
[ "$(pathentries)" = "$pathbefore" ] || no "the PATH is not as before: $(pathentries | tr '\n' ';')"
[ "$(temps)" = "$tempsbefore" ] || no "left in the temporary folder: $(temps | tr '\n' ' ')"
for view in 32 64; do
    ! haskey "$progid" $view || no "the ProgID is still there ($view-bit view)"
    [ -z "$clsid" ] || ! haskey "HKCR\\CLSID\\$clsid" $view || no "the class is still there ($view-bit view)"
    [ -z "$libid" ] || ! haskey "HKCR\\TypeLib\\$libid" $view || no "the type library is still registered ($view-bit view)"
    ! haskey "$uninstkey" $view || no "the Add/Remove Programs entry is still there ($view-bit view)"
done
[ $fail = 0 ] && echo "installer: installed, moved, used from both widths and removed in $(($(date +%s) - start)) s"
exit $fail
