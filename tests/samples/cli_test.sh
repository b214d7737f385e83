#!/usr/bin/env bash
# The console host as a user runs it: a round trip, output read by the
# system's gzip, and non-zero exit statuses on bad input.
# usage: cli_test.sh BINDIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
w() { winepath -w "$1"; }
cli() { wine "$bin/kelpcli.exe" "$@" </dev/null >"$work/log" 2>&1; }
expect() {  # expect STATUS ARGS...
    local want=$1; shift
    local got=0
    cli "$@" || got=$?
    if [ "$got" != "$want" ]; then echo "FAILED: kelpcli $* exited $got, wanted $want"; cat "$work/log"; fail=1; fi
}

seq 1 200000 >"$work/in.txt"
expect 0 --roundtrip -l 9 "$(w "$work/in.txt")"
grep -q "round trip: identical" "$work/log" || { echo "FAILED: no identical round trip"; fail=1; }
gzip -t "$work/in.txt.gz" && cmp -s <(gzip -dc "$work/in.txt.gz") "$work/in.txt" || { echo "FAILED: gzip cannot read it"; fail=1; }
gzip -c "$work/in.txt" >"$work/gnu.gz"
expect 0 -d "$(w "$work/gnu.gz")" "$(w "$work/gnu.txt")"
cmp -s "$work/gnu.txt" "$work/in.txt" || { echo "FAILED: gzip's file not read back"; fail=1; }
expect 9 -d "$(w "$work/in.txt")" "$(w "$work/x.out")"
grep -q "9 Invalid gzip file" "$work/log" || { echo "FAILED: no message for 9"; fail=1; }
expect 5 "$(w "$work/missing.txt")"
expect 12 -l 11 "$(w "$work/in.txt")" "$(w "$work/y.gz")"
[ $fail = 0 ] && echo "console host: all cases passed"
exit $fail
