#!/usr/bin/env bash
# Runs the script client under Wine's script host against the registered
# control, then checks its gzip file (written by three threads) with the
# system's gzip and pigz. The script host
# is the build's width; the client checks the width it runs at.
# usage: script_client.sh SOURCEDIR LOADER CSCRIPT ARCHITECTURE VERSION
#   LOADER: wine (32-bit) or /usr/lib/wine/wine64; ARCHITECTURE: x86 or AMD64
set -euo pipefail
here=$1
loader=$2
cscript=$3
architecture=$4
version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq 1 300000 >"$work/in.txt"
seq 1 3000000 >"$work/big.txt"
w() { winepath -w "$1"; }
"$loader" "$cscript" //nologo "$(w "$here/script_client.vbs")" "$(w "$work/in.txt")" "$(w "$work/in.txt.gz")" \
    "$(w "$work/back.txt")" "$architecture" "$version" "$(w "$work/big.txt")" </dev/null | tr -d '\r'
gzip -t "$work/in.txt.gz"
pigz -t "$work/in.txt.gz"
cmp "$work/in.txt" <(gzip -dc "$work/in.txt.gz")
cmp "$work/in.txt" "$work/back.txt"
# The polled job's file, which the cancelled job after it left as it was.
cmp "$work/big.txt" <(gzip -dc "$work/in.txt.gz.big.gz")
echo "script client: passed, output read back by gzip"
