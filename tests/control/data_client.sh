#!/usr/bin/env bash
# Runs the data clients under Wine's script host of the build's width against
# the registered control, and reads what the JScript client compressed with
# independent readers: the system's gzip, Python's zlib module for zlib and,
# with decompressobj(-15), for raw deflate.
# Then runs the data samples as users run them: both scripts and the C++
# host built against the SDK header.
# usage: data_client.sh SOURCEDIR LOADER CSCRIPT ARCHITECTURE SAMPLESDIR BINDIR
set -euo pipefail
here=$1
loader=$2
cscript=$3
architecture=$4
samples=$5
bin=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for script in data_client.vbs data_client.js; do
    "$loader" "$cscript" //nologo "$(winepath -w "$here/$script")" "$architecture" "Grüße, 日本" </dev/null |
        tr -d '\r' \
        >"$work/$script.log" || { cat "$work/$script.log"; echo "FAILED: $script"; exit 1; }
    grep -av '^gzip: \|^zlib: \|^raw: ' "$work/$script.log"
    [ "$script" = data_client.js ] || continue
    for format in gzip zlib raw; do
        sed -n "s/^$format: //p" "$work/$script.log" | xxd -r -p >"$work/$script.$format"
    done
    gzip -t "$work/$script.gzip"
    gzip -dc "$work/$script.gzip" >"$work/$script.text"
    python3 - "$work/$script" <<'PY'
import sys, zlib
base = sys.argv[1]
text = open(base + ".text", "rb").read()
assert len(text) > 1000, "the gzip member holds the text"
assert zlib.decompress(open(base + ".zlib", "rb").read()) == text, "zlib"
raw = zlib.decompressobj(-15)
assert raw.decompress(open(base + ".raw", "rb").read()) == text and raw.eof and not raw.unused_data, "raw"
PY
    echo "$script: gzip, zlib and raw read back by gzip and Python"
done
for sample in gzipdata.vbs gzipdata.js; do
    out=$("$loader" "$cscript" //nologo "$(winepath -w "$samples/$sample")" "sample text" </dev/null | tr -d '\r')
    [ "$(echo "$out" | head -2)" = "$(printf 'sample text\nsample text')" ] || { echo "FAILED: $sample: $out"; exit 1; }
    echo "$out" | grep -q '^refused: 1[94] ' || { echo "FAILED: $sample refuses nothing: $out"; exit 1; }
done
source "$(dirname "$(realpath "$0")")/../support/loader.sh"
out=$("$(loaderof "$bin/gzipdata.exe")" "$bin/gzipdata.exe" "sample text" </dev/null | tr -d '\r')
[[ "$out" =~ ^"11 bytes, "[0-9]+" as gzip, back: sample text"$ ]] || { echo "FAILED: gzipdata.exe: $out"; exit 1; }
echo "data samples: passed"
