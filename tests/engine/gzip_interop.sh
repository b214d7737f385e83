#!/usr/bin/env bash
# The engine's gzip files against the system's own tools, both ways: what the
# engine writes, GNU gzip and pigz read; what they write, the engine reads.
# usage: gzip_interop.sh BINDIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if "$@"; then :; else echo "FAILED: $*"; fail=1; fi; }
demo() { wine "$bin/gzdemo.exe" "$@" </dev/null >"$work/demo.log" 2>&1; }
win() { winepath -w "$1"; }

head -c 300000 /dev/urandom >"$work/random.bin"
seq 1 200000 >"$work/text.txt"
: >"$work/empty.bin"
cat "$work/text.txt" "$work/random.bin" >"$work/mixed.bin"

for f in random.bin text.txt empty.bin mixed.bin; do
    for level in 0 1 6 9; do
        demo -l $level "$(win "$work/$f")" "$(win "$work/$f.$level.gz")" || { echo "engine failed on $f -l $level"; fail=1; continue; }
        check gzip -t "$work/$f.$level.gz"
        check cmp -s <(gzip -dc "$work/$f.$level.gz") "$work/$f"
        check cmp -s <(pigz -dc "$work/$f.$level.gz") "$work/$f"
    done
done

# The parallel path: the same member for every thread count from 2 up, one
# member that gzip, pigz and Python's gzip module all read back, index and all. The big file
# spans many chunks, the small ones sit around the engine's 256 KiB chunk.
head -c 262143 "$work/mixed.bin" >"$work/chunkless.bin"
head -c 262145 "$work/mixed.bin" >"$work/chunkmore.bin"
head -c 4000000 /dev/urandom >"$work/big.bin"
cat "$work/big.bin" "$work/text.txt" >>"$work/big.bin.tmp" && mv "$work/big.bin.tmp" "$work/big.bin"
for f in big.bin chunkless.bin chunkmore.bin empty.bin; do
    levels="6"; [ $f = big.bin ] && levels="1 6 9"
    for level in $levels; do
        for t in 2 8 0; do
            demo -l $level -t $t "$(win "$work/$f")" "$(win "$work/$f.$level.p$t.gz")" ||
                { echo "engine failed on $f -l $level -t $t"; fail=1; continue; }
        done
        out="$work/$f.$level.p2.gz"
        check cmp -s "$out" "$work/$f.$level.p8.gz"
        check cmp -s "$out" "$work/$f.$level.p0.gz"
        check gzip -t "$out"
        check pigz -t "$out"
        check cmp -s <(pigz -dc "$out") "$work/$f"
        # And the engine's own parallel reader, which takes the index.
        if demo -d -t 4 "$(win "$out")" "$(win "$work/$f.back")"; then
            check cmp -s "$work/$f.back" "$work/$f"
        else
            echo "engine failed to read back $f -l $level"; fail=1
        fi
        check python3 -c 'import gzip, sys, zlib
d = open(sys.argv[1], "rb").read()
z = zlib.decompressobj(31)
data = z.decompress(d)
assert z.eof and not z.unused_data, "not exactly one member"
assert data == gzip.decompress(d) == open(sys.argv[2], "rb").read()' "$out" "$work/$f"
    done
done

# Files written by other tools: names, comments, several members, pigz blocks.
gzip -9 -c "$work/text.txt" >"$work/named.gz"                       # carries the name
gzip -1 -n -c "$work/random.bin" >"$work/plain.gz"
cat "$work/named.gz" "$work/plain.gz" >"$work/multi.gz"             # two members
cat "$work/text.txt" "$work/random.bin" >"$work/multi.expect"
pigz -c -p 4 -b 128 "$work/mixed.bin" >"$work/pigz.gz"
gzip -c "$work/empty.bin" >"$work/empty.gz"
declare -A expect=([named.gz]=text.txt [plain.gz]=random.bin [multi.gz]=multi.expect
                   [pigz.gz]=mixed.bin [empty.gz]=empty.bin)
for g in "${!expect[@]}"; do
    if demo -d "$(win "$work/$g")" "$(win "$work/$g.out")"; then
        check cmp -s "$work/$g.out" "$work/${expect[$g]}"
    else
        echo "engine failed to read $g: $(tail -1 "$work/demo.log")"; fail=1
    fi
done

[ $fail = 0 ] && echo "gzip interop: all cases passed"
exit $fail
