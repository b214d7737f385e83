#!/usr/bin/env bash
# The engine's gzip files against the system's own tools, both ways: what the
# engine writes, GNU gzip and pigz read; what they write, the engine reads.
# usage: gzip_interop.sh BINDIR
set -euo pipefail
bin=$1
source "$(dirname "$(realpath "$0")")/../support/loader.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if "$@"; then :; else echo "FAILED: $*"; fail=1; fi; }
demo_loader=$(loaderof "$bin/gzdemo.exe")
demo() { "$demo_loader" "$bin/gzdemo.exe" "$@" </dev/null >"$work/demo.log" 2>&1; }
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

# Other tools' files decoded on four threads (those of at least two of the
# decoder's chunks side by side; the unit test of the parts puts chunk
# starts everywhere): GNU gzip's and pigz's at three levels, and a file of
# many members, over text, binary, random bytes and a run of one byte; and
# a damaged one, which must give what one thread gives.
seq 1 1200000 >"$work/lines.txt"
cat "$bin"/*.dll "$bin"/*.exe >"$work/programs.bin"
head -c 8000000 "$work/programs.bin" >"$work/binary.bin"
head -c 3000000 /dev/urandom >"$work/noise.bin"
python3 -c 'import sys; open(sys.argv[1], "wb").write(b"x" * 40000000)' "$work/run.bin"
for f in lines.txt binary.bin noise.bin run.bin; do
    split -b 700000 -d "$work/$f" "$work/$f.part"
    for p in "$work/$f".part*; do gzip -6 -c "$p"; done >"$work/$f.members.gz"
    rm -f "$work/$f".part*
    for w in "gzip -1" "gzip -6" "gzip -9" "pigz -1" "pigz -6" "pigz -9" members; do
        g="$work/$f.${w// /}.gz"
        [ "$w" = members ] && g="$work/$f.members.gz" || $w -c "$work/$f" >"$g"
        if demo -d -t 4 "$(win "$g")" "$(win "$g.out")"; then
            check cmp -s "$g.out" "$work/$f"
        else
            echo "engine failed to read $w's $f on four threads: $(tail -1 "$work/demo.log")"; fail=1
        fi
        rm -f "$g.out"
    done
done
# Text large enough for the parallel path of any file (8 MiB of gzip file
# and more): GNU gzip's and pigz's -6, and GNU gzip's -9, on four threads and
# on all processors.
seq 1 6000000 | sed 's/$/ GET \/api\/v1\/items status=200/' >"$work/biglines.txt"
for w in "gzip -6" "gzip -9" "pigz -6"; do
    g="$work/biglines.txt.${w// /}.gz"
    $w -c "$work/biglines.txt" >"$g"
    for t in 4 0; do
        if demo -d -t $t "$(win "$g")" "$(win "$g.out")"; then
            check cmp -s "$g.out" "$work/biglines.txt"
        else
            echo "engine failed to read $w's large text at Threads $t: $(tail -1 "$work/demo.log")"; fail=1
        fi
        rm -f "$g.out"
    done
done
g="$work/biglines.txt.gzip-6.gz"
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[len(d) // 2] ^= 0x40
open(sys.argv[2], "wb").write(d)' "$g" "$work/damaged.gz"
for t in 1 4; do
    demo -d -t $t "$(win "$work/damaged.gz")" "$(win "$work/damaged.$t")" || true
    tail -1 "$work/demo.log" >"$work/damaged.$t.said"
done
check cmp -s "$work/damaged.1" "$work/damaged.4"
check cmp -s "$work/damaged.1.said" "$work/damaged.4.said"

[ $fail = 0 ] && echo "gzip interop: all cases passed"
exit $fail
