#!/usr/bin/env bash
# Runs the JScript client of names in several scripts under the script host
# of the given width, checks that the host is of that width, and reads every
# gzip file it wrote with the system's gzip.
# usage: script_names.sh SOURCEDIR LOADER CSCRIPT ARCHITECTURE
#   LOADER: wine (32-bit) or /usr/lib/wine/wine64; ARCHITECTURE: x86 or AMD64
set -euo pipefail
here=$1 loader=$2 cscript=$3 width=$4
# The files live under the prefix's own temporary folder, on drive C:.
tmp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")
work=$(mktemp -d "$tmp/kelpnames.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$loader" "$cscript" //nologo "$(winepath -w "$here/script_names.js")" "$(winepath -w "$work")" </dev/null |
    tr -d '\r' | tee "$work/log"
grep -qx "width: $width" "$work/log" || { echo "the script host is not of width $width"; exit 1; }
grep -qx "0 failed" "$work/log"
count=0
while IFS= read -r -d '' gz; do
    gzip -t "$gz"
    cmp "${gz%.gz}" <(gzip -dc "$gz")
    count=$((count + 1))
done < <(find "$work" -maxdepth 1 -name '*.txt.gz' -print0)
[ "$count" = 5 ] || { echo "expected 5 gzip files, found $count"; exit 1; }
echo "script names: passed at width $width, read back by gzip"
