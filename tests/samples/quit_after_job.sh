#!/usr/bin/env bash
# The JScript sample quits the moment Compress returns, which is the moment
# the control reports the job's end. Run many times, every run must exit with
# the sample's own status and leave a good gzip file: a job thread still
# leaving while the host exits must never take the process down with it.
# usage: quit_after_job.sh SAMPLESDIR WIDTHSCRIPT LOADER CSCRIPT ARCHITECTURE RUNS
set -euo pipefail
samples=$1
widthscript=$2
loader=$3
cscript=$4
architecture=$5
runs=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w() { winepath -w "$1"; }
got=$("$loader" "$cscript" //nologo "$(w "$widthscript")" </dev/null | tr -d '\r')
[ "$got" = "$architecture" ] || { echo "FAILED: $cscript ran as '$got', not $architecture"; exit 1; }
seq 1 100000 >"$work/in.txt"
js=$(w "$samples/compress.js")
in=$(w "$work/in.txt")
fail=0
for i in $(seq 1 "$runs"); do
    rm -f "$work/out.gz"
    status=0
    "$loader" "$cscript" //nologo "$js" "$in" "$(w "$work/out.gz")" 9 </dev/null >"$work/log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        echo "FAILED: run $i exited with $status: $(tr -d '\r' <"$work/log")"
        fail=1
    elif ! cmp -s "$work/in.txt" <(gzip -dc "$work/out.gz"); then
        echo "FAILED: run $i left a gzip file that does not read back"
        fail=1
    fi
done
[ "$fail" = 0 ] && echo "quit after job: $runs runs at $architecture exited cleanly"
exit "$fail"
