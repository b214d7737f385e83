#!/usr/bin/env bash
# Streams against files, through kelpcli as a user runs it: compression and
# decompression of one corpus as a file job (FILE to FILE.gz beside it), from
# a file to standard output (-c FILE), and from a pipe to a pipe, each the
# best of a few runs, with each way's speed and its ratio to the file job's.
#   bench/streams.sh [BINDIR] [MIB]     (default build/win64/bin, 256 MiB)
# KELP_BENCH_RUNS: runs per case (default 3). It is a program to run and
# read, not a test: it never fails on a time.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/wine-env.sh"
bin=$(realpath "${1:-$ROOT/build/win64/bin}")
mib=${2:-256}
runs=${KELP_BENCH_RUNS:-3}
pe=$(od -An -tu4 -j60 -N4 "$bin/kelpcli.exe" | tr -d ' ')
launcher=wine
[ "$(od -An -tx2 -j$((pe + 4)) -N2 "$bin/kelpcli.exe" | tr -d ' ')" = 8664 ] && launcher=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
kelpcli() { "$launcher" "$bin/kelpcli.exe" "$@"; }

# The corpus: text that compresses about 4:1, with runs of random bytes.
{ seq 1 $((mib * 1024 * 1024 / 16)); } | head -c $((mib * 3 / 4 << 20)) >corpus
head -c $((mib / 4 << 20)) /dev/urandom >>corpus
kelpcli -c corpus </dev/null >corpus.gz

# Seconds of the best of the runs of a command line.
best() {
    local b=
    for _ in $(seq 1 "$runs"); do
        rm -f corpus.copy.gz corpus.copy out
        local t0 t1
        t0=$(date +%s.%N)
        eval "$1" </dev/null >/dev/null 2>&1
        t1=$(date +%s.%N)
        b=$(echo "$t1 - $t0" | bc -l | awk -v b="$b" '{ print (b == "" || $1 < b) ? $1 : b }')
    done
    echo "$b"
}

printf '%-12s %-26s %10s %10s\n' direction way MB/s "to file"
for direction in compress decompress; do
    if [ $direction = compress ]; then
        cp corpus corpus.copy
        file="cp corpus corpus.copy; kelpcli -k -f corpus.copy"
        tostdout="kelpcli -c corpus | cat >out"
        piped="cat corpus | kelpcli -c | cat >out"
    else
        file="cp corpus.gz corpus.copy.gz; kelpcli -d -k -f corpus.copy.gz"
        tostdout="kelpcli -dc corpus.gz | cat >out"
        piped="cat corpus.gz | kelpcli -dc | cat >out"
    fi
    # The copy the file job needs is measured apart and taken off.
    copy=$(best "cp $([ $direction = compress ] && echo corpus corpus.copy || echo corpus.gz corpus.copy.gz)")
    f=$(echo "$(best "$file") - $copy" | bc -l)
    for way in "file job:$f" "file to stdout:$(best "$tostdout")" "pipe to pipe:$(best "$piped")"; do
        s=${way#*:}
        printf '%-12s %-26s %10.1f %9.2fx\n' $direction "${way%%:*}" "$(echo "$mib * 1.048576 / $s" | bc -l)" \
            "$(echo "$f / $s" | bc -l)"
    done
done
