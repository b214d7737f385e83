#!/usr/bin/env bash
# The control used with nothing registered, in a Wine prefix where no
# control is (the installer test's, between its runs): for each width, a
# copy of the distribution's bin folder, with a host built with the
# application manifest beside it, creates the control by its ProgID and by
# its CLSID and compresses a file; kelpcli does the same from a copy of its
# folder; and the registry is as empty of the control afterwards as before.
# Without the assembly manifest the host finds no control: the manifest is
# what makes it work.
# usage: regfree_test.sh DISTDIR PREFIX REGFREE32 REGFREE64
set -euo pipefail
dist=$(realpath "$1")
regfree32=$(realpath "$3") regfree64=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/clean_prefix.sh"
clean_prefix "$2"
clsid='{A7863792-94F7-45F1-BF64-43809F0EFC3E}'
# Every key of the control a registration could have left, in both views.
registered() {
    local key view
    for key in 'HKLM\Software\Classes\KelpGZip150a.KelpGzip' "HKLM\\Software\\Classes\\CLSID\\$clsid" \
               'HKCU\Software\Classes\KelpGZip150a.KelpGzip' "HKCU\\Software\\Classes\\CLSID\\$clsid"; do
        for view in 32 64; do
            if wine reg query "$key" "/reg:$view" </dev/null >/dev/null 2>&1; then echo "$key ($view)"; fi
        done
    done
}
[ -z "$(registered)" ] || { no "the prefix has the control registered: $(registered | tr '\n' ';')"; exit 1; }

seq 1 200000 >"$work/in.txt"
start=$(date +%s)
for width in 32 64; do
    launcher=wine regfree=$regfree32
    [ $width = 64 ] && launcher=/usr/lib/wine/wine64 regfree=$regfree64
    app="$work/app$width"
    cp -r "$dist/bin$width" "$app"
    cp "$regfree" "$app/"
    # A host of its own, by ProgID and CLSID, finds the control beside it.
    out=$("$launcher" "$app/regfree.exe" "$(w "$work/in.txt")" "$(w "$work/$width.gz")" </dev/null | tr -d '\r') ||
        no "the $width-bit host failed: $out"
    grep -qxF "control: $(w "$app")\\kelpgzips150.ocx" <<<"$out" || no "the $width-bit host did not load its folder's control: $out"
    cmp -s <(gzip -dc "$work/$width.gz") "$work/in.txt" || no "the $width-bit host wrote no good gzip file"
    # kelpcli, from its copied folder.
    cp "$work/in.txt" "$work/cli$width.txt"
    "$launcher" "$app/kelpcli.exe" -k "$(w "$work/cli$width.txt")" </dev/null || no "the $width-bit kelpcli failed"
    cmp -s <(gzip -dc "$work/cli$width.txt.gz") "$work/in.txt" || no "the $width-bit kelpcli wrote no good gzip file"
    # Without the assembly manifest there is nothing to find.
    rm "$app/KelpGzip.Control.manifest" "$work/$width.gz"
    if "$launcher" "$app/regfree.exe" "$(w "$work/in.txt")" "$(w "$work/$width.gz")" </dev/null >/dev/null 2>&1; then
        no "the $width-bit host found a control without the assembly manifest"
    fi
done
[ -z "$(registered)" ] || no "using the control registered it: $(registered | tr '\n' ';')"
[ $fail = 0 ] && echo "registration-free: both widths' hosts and kelpcli ran unregistered in $(($(date +%s) - start)) s"
exit $fail
