#!/usr/bin/env bash
# Runs the script client under Wine's script host against the registered
# control, then checks its gzip file with the system's gzip.
# usage: script_client.sh SOURCEDIR CSCRIPT   (the script host of the build's width)
set -euo pipefail
here=$1
cscript=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq 1 300000 >"$work/in.txt"
w() { winepath -w "$1"; }
wine "$cscript" //nologo "$(w "$here/script_client.vbs")" "$(w "$work/in.txt")" "$(w "$work/in.txt.gz")" \
     "$(w "$work/back.txt")" </dev/null | tr -d '\r'
gzip -t "$work/in.txt.gz"
cmp "$work/in.txt" <(gzip -dc "$work/in.txt.gz")
cmp "$work/in.txt" "$work/back.txt"
echo "script client: passed, output read back by gzip"
