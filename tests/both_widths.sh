#!/usr/bin/env bash
# A 32-bit and a 64-bit host of the same user drive their own controls side
# by side: each finds the build of its own width by the same ProgID, each
# deploys its own engine file, and neither rewrites the other's.
# usage: both_widths.sh BIN32 BIN64
set -euo pipefail
bin32=$1 bin64=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w() { winepath -w "$1"; }
# Each regsvr32 of its own width: the wine launcher is the 32-bit loader, and
# a program named by its Windows path runs at the loader's width.
wine 'C:\windows\syswow64\regsvr32.exe' /s "$(w "$bin32/kelpgzips150.ocx")" </dev/null
/usr/lib/wine/wine64 'C:\windows\system32\regsvr32.exe' /s "$(w "$bin64/kelpgzips150.ocx")" </dev/null

head -c 20000000 /dev/urandom >"$work/a.bin"
seq 1 3000000 >"$work/b.txt"
# Each width's programs started by the loader of that width: the wine
# launcher hands a 64-bit program on through start, which under load now and
# then fails with "ShellExecuteEx failed: Internal error".
loader32=wine loader64=/usr/lib/wine/wine64
run() {  # run WIDTH BIN INPUT: a round trip through that width's console host
    local loader=loader$1
    "${!loader}" "$2/kelpcli.exe" --roundtrip -f -9 "$(w "$3")" </dev/null >"$3.log" 2>&1
}
for round in 1 2; do
    run 32 "$bin32" "$work/a.bin" & p32=$!
    run 64 "$bin64" "$work/b.txt" & p64=$!
    wait $p32 || { echo "32-bit host failed:"; cat "$work/a.bin.log"; exit 1; }
    wait $p64 || { echo "64-bit host failed:"; cat "$work/b.txt.log"; exit 1; }
    grep -q "round trip: identical" "$work/a.bin.log"
    grep -q "round trip: identical" "$work/b.txt.log"
    gzip -t "$work/a.bin.gz" "$work/b.txt.gz"
    tmp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")
    e32="$tmp/KelpSoftware/kelpgzip150.kelp" e64="$tmp/KelpSoftware/kelpgzip150x64.kelp"
    cmp -s "$e32" "$bin32/kelpgzip.dll" || { echo "32-bit engine file is not the 32-bit engine"; exit 1; }
    cmp -s "$e64" "$bin64/kelpgzip.dll" || { echo "64-bit engine file is not the 64-bit engine"; exit 1; }
    if [ $round = 1 ]; then
        t32=$(stat -c %y "$e32") t64=$(stat -c %y "$e64")
    else
        [ "$t32" = "$(stat -c %y "$e32")" ] && [ "$t64" = "$(stat -c %y "$e64")" ] ||
            { echo "an engine file was rewritten by the second round"; exit 1; }
    fi
done
# The same gzip bytes from either width: the single stream and the parallel
# writer's member (index included) depend only on the data and the level.
head -c 3000000 "$work/a.bin" >"$work/c.bin"
cat "$work/b.txt" >>"$work/c.bin"
for threads in 1 4 0; do
    for width in 32 64; do
        eval bin=\$bin$width loader=\$loader$width
        "$loader" "$bin/kelpcli.exe" -k -f -n -6 --threads $threads "$(w "$work/c.bin")" </dev/null ||
            { echo "$width-bit kelpcli failed at --threads $threads"; exit 1; }
        mv "$work/c.bin.gz" "$work/c.$width.gz"
    done
    cmp "$work/c.32.gz" "$work/c.64.gz" || { echo "the widths differ at --threads $threads"; exit 1; }
    gzip -t "$work/c.32.gz"
done
echo "both widths: passed side by side"
