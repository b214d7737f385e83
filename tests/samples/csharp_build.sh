#!/usr/bin/env bash
# The C# sample compiles, with Mono's mcs standing for the .NET Framework's
# csc, from the csc line samples/README.md gives, for the platform of the
# build's width, without a warning. It cannot run here: Wine has no .NET.
# usage: csharp_build.sh SAMPLESDIR MCS PLATFORM
set -euo pipefail
samples=$1 mcs=$2 platform=$3
[ -x "$mcs" ] || { echo "FAILED: no C# compiler ($mcs); scripts/setup.sh installs mono-mcs"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$samples/StreamSample.cs" "$work/"
line=$(sed -n 's/^    \(csc .*StreamSample\.cs\)$/\1/p' "$samples/README.md")
[ "$(wc -l <<<"$line")" = 1 ] && [ -n "$line" ] || { echo "FAILED: samples/README.md gives no one csc line: '$line'"; exit 1; }
line=${line//\/platform:x64//platform:$platform}
cd "$work"
# shellcheck disable=SC2086
"$mcs" ${line#csc } /warnaserror+ >log 2>&1 || { echo "FAILED: $line:"; cat log; exit 1; }
[ -s StreamSample.exe ] || { echo "FAILED: $line wrote no StreamSample.exe"; exit 1; }
echo "StreamSample.cs: compiled for $platform with '$line'"
