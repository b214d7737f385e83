#!/usr/bin/env bash
# The benchmark: builds, registers the control in the project's Wine prefix,
# and measures, in one run, compression of a 200 MiB corpus at levels 1, 6
# and 9 and its decompression three ways: through the registered control with
# WaitExecution set, through a plain loop over the same zlib in the same
# process, and with the system's GNU gzip run natively; and many small files
# (1,000 of 4 KiB and 1,000 of 64 KiB cut from the corpus) at -6 the same
# three ways, the control's jobs one after another, GNU gzip as one
# "gzip -k" over all of them. Prints one table.
#   scripts/bench.sh
# KELP_BENCH_ONLY=many: the small files alone; =threads: the second table
# alone; =together: the row of four controls at once alone; =data: the data
# methods alone; =sequential: the sequential decoder alone (below);
# =pdecode: parallel decompression of other writers' files alone (below);
# =streams: the stream jobs against the file jobs alone (below).
# KELP_BUILD_DIR: another configured build tree (default build/win32, built
# with scripts/build.sh); KELP_WINEPREFIX: another prefix (scripts/wine-env.sh);
# KELP_BENCH_RUNS: runs per case and runner (by default the control and the
# plain loop 5 times at -1 and for decompression, 3 times at -6 and -9; GNU
# gzip 3 and 2 times).
# KELP_BENCH_CASES: the cases of the first table (default "c1 c6 c9 d");
# KELP_BENCH_THREADS: the control's Threads values of the second (default
# "1 2 4 8 12 0"; empty skips it; "sweep" is every count from 1 to nproc, then
# 0); KELP_BENCH_LEVELS its levels for the corpus (default "1 6 9");
# KELP_BENCH_FILES the files besides the corpus, each measured at -6 (default
# "text mixed": 100 MiB of the corpus's prose and logs alone, and 100 MiB of
# text, records and random bytes in runs of 1 to 4 MiB); KELP_BENCH_KINDS the
# inputs of the second table (default the corpus and those files: "corpus
# text mixed"); KELP_BENCH_WIDTHS its widths (default "32 64", both builds).
# The second table is parallel compression at each of those levels: the
# control at each Threads value against pigz -L -pN with the same N (0:
# nproc), with the speed-up, the parallel efficiency and the size against the
# single stream (zlib's) and GNU gzip's, and for each count a breakdown of
# one more job, counted by the engine ("pipelinestats"): where the job
# thread's time went, the lock, the waits for units, the units in flight and
# the workers' busy shares; then decompression of the control's own -6 output
# (written at Threads 0, with its index) at each Threads value against
# gzip -d and pigz -d, with its breakdown, and of GNU gzip's -6 output (no
# index: the sequential path).
# It is a program to run and read, not a test: it never fails on a time.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/wine-env.sh"
wine_lock "$@"
BUILD=${KELP_BUILD_DIR:-$ROOT/build/win32}
# The sequential decoder is measured at both widths: the 64-bit build too.
BUILD64=$ROOT/build/win64
if [ -n "${KELP_BUILD_DIR:-}" ]; then
    cmake --build "$BUILD" -j"$(nproc)" >/dev/null
    BUILD64=${KELP_BUILD64_DIR:-}
else
    bash "$ROOT/scripts/build.sh" i686 x86_64 >/dev/null
fi
# The system's own fast decoders, to set the control's beside: Debian's isal
# (igzip) and libdeflate-tools (libdeflate-gzip), installed where we may.
if ! command -v igzip >/dev/null || ! command -v libdeflate-gzip >/dev/null; then
    [ "$(id -u)" != 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends isal \
        libdeflate-tools </dev/null >/dev/null || true
fi
trap wine_stop EXIT
wine_start

# Wine maps Z: to /: every Linux path has a Windows name.
winpath() {
    local p
    p=$(realpath -m -- "$1")
    printf 'Z:%s' "${p//\//\\}"
}
wine regsvr32 /s "$(winpath "$BUILD/bin/kelpgzips150.ocx")" </dev/null
if [ -n "$BUILD64" ] && [ -f "$BUILD64/bin/kelpgzips150.ocx" ]; then
    /usr/lib/wine/wine64 'C:\windows\system32\regsvr32.exe' /s "$(winpath "$BUILD64/bin/kelpgzips150.ocx")" </dev/null
    export BENCH_BIN64="$BUILD64/bin/kelpbench.exe"
else
    export BENCH_BIN64=
fi

export BENCH_BIN="$BUILD/bin/kelpbench.exe"
export BENCH_DIR="$ROOT/build/bench"
export BENCH_RESULTS="$BENCH_DIR/results.txt"
mkdir -p "$BENCH_DIR"
# The corpus is made once and kept; its name carries the generator's version.
corpus="$BENCH_DIR/corpus-v1-200m.bin" small="$BENCH_DIR/corpus-v1-1m.bin"
[ "$(stat -c %s "$corpus" 2>/dev/null || echo 0)" = $((200 << 20)) ] ||
    wine "$BENCH_BIN" corpus "$(winpath "$corpus")" 200 </dev/null
[ "$(stat -c %s "$small" 2>/dev/null || echo 0)" = $((1 << 20)) ] ||
    wine "$BENCH_BIN" corpus "$(winpath "$small")" 1 </dev/null
BENCH_FILES="${KELP_BENCH_FILES-text mixed}"
for kind in $BENCH_FILES; do
    file="$BENCH_DIR/$kind-v1-100m.bin"
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = $((100 << 20)) ] ||
        wine "$BENCH_BIN" corpus "$(winpath "$file")" 100 "$kind" </dev/null
done
export BENCH_FILES
export BENCH_CORPUS="$corpus" BENCH_SMALL="$small" BENCH_ONLY="${KELP_BENCH_ONLY:-}"
export BENCH_MANY_RUNS="${KELP_BENCH_RUNS:-3}"

# The small files: the corpus cut into 1,000 pieces of each size, made once.
for size in 4096 65536; do
    src="$BENCH_DIR/many-v1-$size"
    if [ "$(find "$src" -name 'f[0-9][0-9][0-9][0-9]' 2>/dev/null | wc -l)" != 1000 ]; then
        rm -rf "$src"
        mkdir -p "$src"
        head -c $((size * 1000)) "$corpus" | split -b "$size" -a 4 -d - "$src/f"
    fi
done
BENCH_THREADS="${KELP_BENCH_THREADS-1 2 4 8 12 0}"
[ "$BENCH_THREADS" = sweep ] && BENCH_THREADS="$(seq -s ' ' 1 "$(nproc)") 0"
export BENCH_CASES="${KELP_BENCH_CASES-c1 c6 c9 d}" BENCH_THREADS
export BENCH_LEVELS="${KELP_BENCH_LEVELS-1 6 9}"
export BENCH_THREADS_RESULTS="$BENCH_DIR/threads.txt" BENCH_NPROC=$(nproc)
BENCH_WIDTHS=32; [ -n "$BENCH_BIN64" ] && BENCH_WIDTHS="32 64"
export BENCH_WIDTHS="${KELP_BENCH_WIDTHS:-$BENCH_WIDTHS}"

# Runs per case: more of the short cases, where the machine's drift and the
# tick weigh most; GNU gzip, which has no target, gets fewer.
runs() {
    if [ -n "${KELP_BENCH_RUNS:-}" ]; then echo "$KELP_BENCH_RUNS"
    elif [ "$1" = c1 ] || [ "$1" = d ]; then echo 5
    else echo 3; fi
}
gzipruns() {
    if [ -n "${KELP_BENCH_RUNS:-}" ]; then echo "$KELP_BENCH_RUNS"
    elif [ "$1" = c1 ] || [ "$1" = d ]; then echo 3
    else echo 2; fi
}

# GNU gzip on the same file as the control: N runs, one "gzip" line with the
# median wall time and the size of what it wrote.
gzipcase() {
    local name=$1 src=$2 out=$3 n=$4
    if [ "$name" = d ]; then
        timed "gzip case=$name" "$n" "$out" gzip -dc "$src"
    else
        timed "gzip case=$name" "$n" "$out" gzip -c "-${name#c}" "$src"
    fi
}

# Everything measured, under one virtual display: the control follows its job
# with a window timer. The kernel here drops file pages nobody has touched for
# a minute, so each input is read once before its case (none of the runners
# pays for the disk), and one process runs first, unmeasured, so that every
# measured one finds Wine, the control and the engine in the page cache alike:
# the working set counts the mapped pages that are present. Each case starts
# with nothing left to write back, and deletes its outputs when done (only the
# control's -6 output is kept, as the input of decompression), so that no
# case runs while the kernel still writes the last one's files to disk.
measure() {
    set -euo pipefail
    local d="$BENCH_DIR" name src small n
    : >"$BENCH_RESULTS"
    [ "$BENCH_ONLY" = threads ] || [ "$BENCH_ONLY" = sequential ] && return 0
    wine "$BENCH_BIN" peak c1 "$(winpath "$BENCH_SMALL")" "$(winpath "$d/small-warm")" </dev/null >/dev/null
    [ "$BENCH_ONLY" = together ] && return 0
    local size out times t0 t1 i
    for size in 4096 65536; do
        src="$d/many-v1-$size" out="$d/many-out-$size"
        cat "$src"/f* >/dev/null
        sync
        echo "kelpbench: 1000 files of $size bytes, control and plain loop, $BENCH_MANY_RUNS runs each" >&2
        wine "$BENCH_BIN" many "$(winpath "$src")" "$(winpath "$out")" "$BENCH_MANY_RUNS" </dev/null | tr -d '\r' |
            sed "s/^kelpbench many /kelpbench many size=$size /" >>"$BENCH_RESULTS"
        rm -rf "$out"
        echo "kelpbench: 1000 files of $size bytes, GNU gzip, $BENCH_MANY_RUNS runs" >&2
        times=()
        for ((i = 0; i < BENCH_MANY_RUNS; i++)); do
            rm -f "$src"/*.gz
            sync
            t0=$(date +%s%N)
            gzip -k -6 "$src"/f[0-9][0-9][0-9][0-9]
            t1=$(date +%s%N)
            times+=($((t1 - t0)))
        done
        rm -f "$src"/*.gz
        printf '%s\n' "${times[@]}" | sort -n | awk -v size="$size" \
            '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                                 printf "gzipmany size=%s runs=%d wall=%.4f\n", size, NR, m / 1e9 }' >>"$BENCH_RESULTS"
    done
    [ "$BENCH_ONLY" = many ] && return 0
    for name in $BENCH_CASES; do
        src=$BENCH_CORPUS small=$BENCH_SMALL
        # Decompression takes the control's own -6 output of either input.
        [ "$name" = d ] && src="$d/c6.control" small="$d/small-c6"
        n=$(runs "$name")
        cat "$src" >/dev/null
        sync
        echo "kelpbench: $name, control and plain loop, $n runs each" >&2
        wine "$BENCH_BIN" case "$name" "$(winpath "$src")" "$(winpath "$d/$name")" "$n" </dev/null | tr -d '\r' \
            >>"$BENCH_RESULTS"
        # The 1 MiB input, one job in a process of its own, right after the
        # 200 MiB one.
        wine "$BENCH_BIN" peak "$name" "$(winpath "$small")" "$(winpath "$d/small-$name")" </dev/null | tr -d '\r' \
            >>"$BENCH_RESULTS"
        if [ "$name" = d ]; then
            cmp -s "$d/d.control" "$BENCH_CORPUS" && echo "check d=1" >>"$BENCH_RESULTS" ||
                echo "check d=0" >>"$BENCH_RESULTS"
        fi
        rm -f "$d/$name.plain"
        [ "$name" = c6 ] || rm -f "$d/$name.control"
        n=$(gzipruns "$name")
        echo "kelpbench: $name, GNU gzip, $n runs" >&2
        gzipcase "$name" "$src" "$d/$name.gzip" "$n" >>"$BENCH_RESULTS"
        rm -f "$d/$name.gzip"
    done
}

# Runs "$@" N times with its standard output into OUT and prints LABEL with
# the median wall time and the size of what it wrote.
timed() {
    local label=$1 n=$2 out=$3 times=() i t0 t1
    shift 3
    for ((i = 0; i < n; i++)); do
        rm -f "$out"
        t0=$(date +%s%N)
        "$@" >"$out"
        t1=$(date +%s%N)
        times+=($((t1 - t0)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" -v out="$(stat -c %s "$out")" \
        '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                             printf "%s runs=%d wall=%.4f out=%s\n", label, NR, m / 1e9, out }'
}

# Parallel compression at each level: the control at each Threads value (the
# 200 MiB corpus n times, then the 1 MiB one alone in a process for its peak
# working set), pigz with the same number of threads and GNU gzip once. Then
# decompression of the control's -6 output at Threads 0 (indexed) at each
# Threads value, against gzip -dc and pigz -dc, and of GNU gzip's -6 output.
measurethreads() {
    set -euo pipefail
    local d="$BENCH_DIR" t n p level own out w bin
    : >"$BENCH_THREADS_RESULTS"
    [ -n "$BENCH_THREADS" ] && { [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = threads ]; } || return 0
    n=${KELP_BENCH_RUNS:-3}
    local file src kinds="${KELP_BENCH_KINDS-corpus $BENCH_FILES}" levels tag first
    for file in $kinds; do
        src=$BENCH_CORPUS levels=$BENCH_LEVELS
        [ "$file" = corpus ] || { src="$d/$file-v1-100m.bin"; levels=6; }
        cat "$src" >/dev/null
        for level in $levels; do
            tag="file=$file level=$level" first=
            for t in $BENCH_THREADS; do
                # Both widths and pigz one after another at each count, so
                # that the machine's drift falls on the three alike.
                for w in $BENCH_WIDTHS; do
                    bin=$BENCH_BIN; [ "$w" = 64 ] && bin=$BENCH_BIN64
                    out="$d/t$level-$t-$w.control"
                    # Read again before each count: the kernel drops pages
                    # left untouched for a minute, and a sweep takes longer.
                    cat "$src" >/dev/null
                    sync
                    echo "kelpbench: $file, control ($w-bit) -$level at Threads $t, $n runs" >&2
                    wine "$bin" threads "c$level" "$(winpath "$src")" "$(winpath "$out")" "$n" "$t" \
                        </dev/null | tr -d '\r' |
                        sed "s/^kelpbench \([a-z]*\) /kelpbench \1 width=$w file=$file /" >>"$BENCH_THREADS_RESULTS"
                    [ "$file" = corpus ] &&
                        wine "$bin" peak "c$level" "$(winpath "$BENCH_SMALL")" "$(winpath "$d/small-t$level-$t")" \
                            "$t" </dev/null | tr -d '\r' | sed "s/^kelpbench peak /kelpbench peak width=$w /" \
                            >>"$BENCH_THREADS_RESULTS"
                    { gzip -t "$out" && pigz -t "$out"; } ||
                        echo "check $tag width=$w threads=$t readable=0" >>"$BENCH_THREADS_RESULTS"
                    if [ "$t" != 1 ]; then
                        if [ -z "$first" ]; then first=$t-$w
                        else cmp -s "$out" "$d/t$level-$first.control" ||
                            echo "check $tag width=$w threads=$t same=0" >>"$BENCH_THREADS_RESULTS"; fi
                    fi
                done
                p=$t; [ "$t" = 0 ] && p=$BENCH_NPROC
                echo "kelpbench: $file, pigz -$level -p $p, $n runs" >&2
                timed "pigz $tag threads=$t p=$p" "$n" "$d/t.pigz" pigz "-$level" -p "$p" -c "$src" \
                    >>"$BENCH_THREADS_RESULTS"
                rm -f "$d/t.pigz"
            done
            echo "kelpbench: $file, GNU gzip -$level, 1 run" >&2
            timed "gzip $tag" 1 "$d/t.gzip" gzip "-$level" -c "$src" >>"$BENCH_THREADS_RESULTS"
            [ "$file" = corpus ] && [ "$level" = 6 ] && mv "$d/t.gzip" "$d/t6.gzip"
            rm -f "$d/t.gzip"
            if [ "$file" = corpus ] && [ "$level" = 6 ] && [ -f "$d/t6-0-32.control" ]; then
                mv "$d/t6-0-32.control" "$d/own.control"
            fi
            find "$d" -name "t$level-*.control" -delete
        done
    done
    own="$d/own.control"
    [ -f "$own" ] || return 0
    cat "$own" >/dev/null
    # The 1 MiB input's own indexed output, for decompression's working set.
    wine "$BENCH_BIN" peak c6 "$(winpath "$BENCH_SMALL")" "$(winpath "$d/small-own")" 0 </dev/null >/dev/null
    for t in $BENCH_THREADS; do
        for w in $BENCH_WIDTHS; do
            bin=$BENCH_BIN; [ "$w" = 64 ] && bin=$BENCH_BIN64
            sync
            echo "kelpbench: control ($w-bit) decompressing its own -6 output at Threads $t, $n runs" >&2
            wine "$bin" threads d "$(winpath "$own")" "$(winpath "$d/t.out")" "$n" "$t" </dev/null | tr -d '\r' |
                sed "s/^kelpbench \([a-z]*\) /kelpbench \1 width=$w input=own /" >>"$BENCH_THREADS_RESULTS"
            cmp -s "$d/t.out" "$BENCH_CORPUS" || echo "check decompress=$t width=$w same=0" >>"$BENCH_THREADS_RESULTS"
            wine "$bin" peak d "$(winpath "$d/small-own")" "$(winpath "$d/small-own.out")" "$t" </dev/null |
                tr -d '\r' | sed "s/^kelpbench peak /kelpbench peak width=$w input=own /" >>"$BENCH_THREADS_RESULTS"
        done
    done
    rm -f "$d/t.out"
    echo "kelpbench: gzip -dc and pigz -dc of the control's -6 output, $n runs" >&2
    timed "gzipd input=own" "$n" "$d/t.out" gzip -dc "$own" >>"$BENCH_THREADS_RESULTS"
    timed "pigzd input=own p=$BENCH_NPROC" "$n" "$d/t.out" pigz -dc -p "$BENCH_NPROC" "$own" >>"$BENCH_THREADS_RESULTS"
    if [ -f "$d/t6.gzip" ]; then
        echo "kelpbench: control and gzip -dc on GNU gzip's -6 output, $n runs" >&2
        wine "$BENCH_BIN" threads d "$(winpath "$d/t6.gzip")" "$(winpath "$d/t.out")" "$n" 0 </dev/null |
            tr -d '\r' | sed 's/^kelpbench \([a-z]*\) /kelpbench \1 width=32 input=gzip /' >>"$BENCH_THREADS_RESULTS"
        timed "gzipd input=gzip" "$n" "$d/t.out" gzip -dc "$d/t6.gzip" >>"$BENCH_THREADS_RESULTS"
    fi
    rm -f "$d/t.out" "$d"/t*.control "$own" "$d/t6.gzip"
}
# Four controls compressing a quarter of the corpus each at once, against one
# control compressing it whole, each at Threads 1 (the single stream) and at
# 0 (one worker per processor), in one process.
measuretogether() {
    set -euo pipefail
    [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = together ] || return 0
    local t n=${KELP_BENCH_RUNS:-3}
    for t in 1 0; do
        echo "kelpbench: four controls at once against one, Threads $t, $n runs" >&2
        wine "$BENCH_BIN" together "$(winpath "$BENCH_CORPUS")" "$(winpath "$BENCH_DIR/together")" "$n" "$t" \
            </dev/null | tr -d '\r' >>"$BENCH_RESULTS"
    done
    rm -rf "$BENCH_DIR/together"
}
# The data methods: CompressData and UncompressData of the corpus's first
# 100 MiB in memory at level 6, against the file job and the plain zlib loop
# on the same bytes (kelpbench), and Python's zlib and gzip modules (run
# natively); then 100,000 calls of 1 KiB. Printed as measured.
measuredata() {
    set -euo pipefail
    local t
    for t in 1 0; do
        wine "$BENCH_BIN" data "$(winpath "$BENCH_CORPUS")" "$(winpath "$BENCH_DIR/data")" 100 3 "$t" </dev/null |
            tr -d '\r'
    done
    python3 - "$BENCH_CORPUS" <<'PY'
import gzip, statistics, sys, time, zlib
data = open(sys.argv[1], "rb").read()[:100 << 20]
def run(f, n=3):
    times = []
    for _ in range(n):
        t = time.perf_counter(); out = f(); times.append(time.perf_counter() - t)
    return statistics.median(times), out
zt, z = run(lambda: zlib.compress(data, 6))
gt, g = run(lambda: gzip.compress(data, 6, mtime=0))
dt, _ = run(lambda: zlib.decompress(z))
small = data[:1024]
t = time.perf_counter()
for _ in range(100000): zlib.compress(small, 6)
print("python data in=%d zlib=%.4f gzip=%.4f zlib_out=%d gzip_out=%d unpack=%.4f small_pack_us=%.1f"
      % (len(data), zt, gt, len(z), len(g), dt, (time.perf_counter() - t) / 100000 * 1e6))
PY
}
# The sequential decoder: GNU gzip's -6 output of the corpus and of its 1 MiB
# prefix (no index of ours) at Threads 1, the control at both widths, against
# gzip -d and, where installed, igzip -d and libdeflate-gzip -d, run
# natively. The runners take turns, one run each, n rounds, so that the
# machine's drift falls on all of them alike.
measuresequential() {
    set -euo pipefail
    [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = sequential ] || return 0
    local d="$BENCH_DIR" n=${KELP_BENCH_RUNS:-5} i w bin input src tool
    : >"$BENCH_SEQ_RESULTS"
    gzip -6 -c "$BENCH_CORPUS" >"$d/seq-200m.gz"
    gzip -6 -c "$BENCH_SMALL" >"$d/seq-1m.gz"
    for ((i = 0; i < n; i++)); do
        for input in 200m 1m; do
            src="$d/seq-$input.gz"
            cat "$src" >/dev/null
            sync
            for w in 32 64; do
                bin=$BENCH_BIN; [ "$w" = 64 ] && bin=$BENCH_BIN64
                [ -n "$bin" ] || continue
                echo "kelpbench: sequential decompression of GNU gzip's -6 output ($input), $w-bit, run $((i + 1))" >&2
                wine "$bin" threads d "$(winpath "$src")" "$(winpath "$d/seq.out")" 1 1 </dev/null | tr -d '\r' |
                    sed "s/^kelpbench threads /kelpbench threads input=$input width=$w /" >>"$BENCH_SEQ_RESULTS"
                [ "$input" = 1m ] || cmp -s "$d/seq.out" "$BENCH_CORPUS" ||
                    echo "check width=$w same=0" >>"$BENCH_SEQ_RESULTS"
            done
            for tool in gzip igzip libdeflate-gzip; do
                command -v "$tool" >/dev/null || continue
                timed "tool=$tool input=$input" 1 "$d/seq.out" "$tool" -dc "$src" >>"$BENCH_SEQ_RESULTS"
            done
        done
    done
    rm -f "$d/seq.out" "$d"/seq-*.gz
}
# The stream jobs: CompressStream and UncompressStream over memory streams
# and over file streams against Compress and Uncompress on the same 100 MiB
# of the corpus at -6, at Threads 1 and 0 and each width (kelpbench
# streams), the ways taking turns in each round.
measurestreams() {
    set -euo pipefail
    local t w bin n=${KELP_BENCH_RUNS:-3}
    : >"$BENCH_STREAMS_RESULTS"
    [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = streams ] || return 0
    for w in $BENCH_WIDTHS; do
        bin=$BENCH_BIN; [ "$w" = 64 ] && bin=$BENCH_BIN64
        [ -n "$bin" ] || continue
        for t in 1 0; do
            cat "$BENCH_CORPUS" >/dev/null
            sync
            echo "kelpbench: stream jobs against file jobs, $w-bit, Threads $t, $n rounds" >&2
            wine "$bin" streams "$(winpath "$BENCH_CORPUS")" "$(winpath "$BENCH_DIR/streams")" 100 "$n" "$t" \
                </dev/null | tr -d '\r' | sed "s/^kelpbench streams /kelpbench streams width=$w /" \
                >>"$BENCH_STREAMS_RESULTS"
        done
    done
}
# Its table: the ways side by side, each with its ratio to the file job's.
streamstable() {
    [ -s "$BENCH_STREAMS_RESULTS" ] || return 0
    awk -f "$ROOT/bench/fields.awk" -f "$ROOT/bench/streamjobs.awk" "$BENCH_STREAMS_RESULTS"
}
# Its table: medians and ranges of the rounds.
sequentialtable() {
    [ -f "$BENCH_SEQ_RESULTS" ] || return 0
    awk -f "$ROOT/bench/fields.awk" -f "$ROOT/bench/sequential.awk" "$BENCH_SEQ_RESULTS"
}
# Parallel decompression of files with no index of ours, and of our own: for
# the corpus and each of BENCH_FILES, the output of GNU gzip -1, -6 and -9,
# pigz -6 and zlib -6 with a sync flush every MiB; for the corpus also a file
# of the fixed code only (zlib's Z_FIXED), a file of 4 MiB members (each GNU
# gzip's -6) and the control's own -6 output at Threads 0. Each is decoded by
# the control at each Threads value at both widths (with the reader's counts
# of one more job), by gzip -d, pigz -d and, where installed, igzip -d and
# libdeflate-gzip -d, natively, and "floor" only writes the same output
# through the same sink. The runners take turns, one run each, n rounds; the
# table gives the best of the rounds (the machine is shared) and each one's
# ratio to gzip -d's best.
measureparallel() {
    set -euo pipefail
    [ "$BENCH_ONLY" = pdecode ] || return 0
    local d="$BENCH_DIR" n=${KELP_BENCH_RUNS:-3} i w bin input src tool t p kind content inputs=""
    : >"$BENCH_PDEC_RESULTS"
    declare -A expect
    makeinputs() {
        local kind=$1 content=$2 k="$1"
        gzip -1 -c "$content" >"$d/pd-$k-gzip1.gz"
        gzip -6 -c "$content" >"$d/pd-$k-gzip6.gz"
        gzip -9 -c "$content" >"$d/pd-$k-gzip9.gz"
        pigz -6 -c "$content" >"$d/pd-$k-pigz6.gz"
        python3 -c 'import sys, zlib
c = zlib.compressobj(6, zlib.DEFLATED, 31)
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "wb") as o:
    while True:
        b = f.read(1 << 20)
        if not b: break
        o.write(c.compress(b) + c.flush(zlib.Z_SYNC_FLUSH))
    o.write(c.flush())' "$content" "$d/pd-$k-zsync.gz"
        for w in gzip1 gzip6 gzip9 pigz6 zsync; do inputs="$inputs $k-$w"; expect[$k-$w]=$content; done
    }
    makeinputs corpus "$BENCH_CORPUS"
    python3 -c 'import sys, zlib
c = zlib.compressobj(6, zlib.DEFLATED, 31, 8, zlib.Z_FIXED)
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "wb") as o:
    while True:
        b = f.read(1 << 20)
        if not b: break
        o.write(c.compress(b))
    o.write(c.flush())' "$BENCH_CORPUS" "$d/pd-corpus-fixed.gz"
    rm -rf "$d/pd-parts" && mkdir -p "$d/pd-parts"
    split -b $((4 << 20)) -a 3 -d "$BENCH_CORPUS" "$d/pd-parts/p"
    for p in "$d"/pd-parts/p*; do gzip -6 -c "$p"; done >"$d/pd-corpus-members.gz"
    rm -rf "$d/pd-parts"
    wine "$BENCH_BIN" threads c6 "$(winpath "$BENCH_CORPUS")" "$(winpath "$d/pd-corpus-own.gz")" 1 0 </dev/null >/dev/null
    for w in fixed members own; do inputs="$inputs corpus-$w"; expect[corpus-$w]=$BENCH_CORPUS; done
    for kind in $BENCH_FILES; do makeinputs "$kind" "$d/$kind-v1-100m.bin"; done
    echo "inputs$inputs" >>"$BENCH_PDEC_RESULTS"
    for ((i = 0; i < n; i++)); do
        for input in $inputs; do
            src="$d/pd-$input.gz" content=${expect[$input]}
            cat "$src" "$content" >/dev/null
            for w in 32 64; do
                bin=$BENCH_BIN; [ "$w" = 64 ] && bin=$BENCH_BIN64
                [ -n "$bin" ] || continue
                for t in $BENCH_PDEC_THREADS; do
                    echo "kelpbench: parallel decompression of $input, $w-bit, Threads $t, round $((i + 1))" >&2
                    wine "$bin" threads d "$(winpath "$src")" "$(winpath "$d/pd.out")" 1 "$t" </dev/null | tr -d '\r' |
                        grep '^kelpbench threads \|^kelpbench breakdown ' |
                        sed "s/^kelpbench \([a-z]*\) /kelpbench \1 input=$input width=$w /" >>"$BENCH_PDEC_RESULTS"
                    cmp -s "$d/pd.out" "$content" || echo "check input=$input width=$w threads=$t same=0" >>"$BENCH_PDEC_RESULTS"
                done
            done
            for tool in gzip pigz igzip libdeflate-gzip; do
                command -v "$tool" >/dev/null || continue
                timed "tool=$tool input=$input" 1 "$d/pd.out" "$tool" -dc "$src" >>"$BENCH_PDEC_RESULTS"
            done
            timed "tool=floor input=$input" 1 "$d/pd.out" cat "$content" >>"$BENCH_PDEC_RESULTS"
        done
    done
    rm -f "$d/pd.out" "$d"/pd-*.gz
}
# Its table: the best of the rounds, and its ratio to gzip -d's best.
paralleltable() {
    awk -v nproc="$BENCH_NPROC" -f "$ROOT/bench/fields.awk" -f "$ROOT/bench/pdecode.awk" "$BENCH_PDEC_RESULTS"
}
export BENCH_PDEC_RESULTS="$BENCH_DIR/pdecode.txt" BENCH_PDEC_THREADS="${KELP_BENCH_PDEC_THREADS-1 2 4 8 0}"
if [ "$BENCH_ONLY" = pdecode ]; then
    xvfb-run -a bash -c "$(declare -f measureparallel timed winpath); measureparallel" </dev/null
    paralleltable
    exit 0
fi
export BENCH_SEQ_RESULTS="$BENCH_DIR/sequential.txt" BENCH_STREAMS_RESULTS="$BENCH_DIR/streams.txt"
if [ "$BENCH_ONLY" = streams ]; then
    xvfb-run -a bash -c "$(declare -f measurestreams winpath); measurestreams" </dev/null
    streamstable
    exit 0
fi
if [ "$BENCH_ONLY" = sequential ]; then
    xvfb-run -a bash -c "$(declare -f measuresequential timed winpath); measuresequential" </dev/null
    sequentialtable
    exit 0
fi
if [ "$BENCH_ONLY" = data ]; then
    xvfb-run -a bash -c "$(declare -f measuredata winpath); measuredata" </dev/null
    exit 0
fi

started=$(date +%s)
# xvfb-run is a POSIX shell script, which drops exported functions: hand them
# over as text.
xvfb-run -a bash -c "$(declare -f measure measurethreads measuretogether measuresequential measurestreams runs gzipruns gzipcase timed winpath); measure
    measurethreads; measuretogether; measuresequential; measurestreams" </dev/null
elapsed=$(($(date +%s) - started))

# The table, from the results' key=value lines.
[ "$BENCH_ONLY" = threads ] || awk -v elapsed="$elapsed" -f "$ROOT/bench/fields.awk" -f "$ROOT/bench/table.awk" "$BENCH_RESULTS"

# The second table, from threads.txt: per file and level, the timed rows and
# the breakdown rows of the counted jobs.
awk -v nproc="$BENCH_NPROC" -f "$ROOT/bench/fields.awk" -f "$ROOT/bench/threads.awk" "$BENCH_THREADS_RESULTS"

sequentialtable
streamstable

if [ -z "$BENCH_ONLY" ]; then
    echo
    echo "Data in memory (read, not asserted; data/file and data/plain are wall-time ratios):"
    xvfb-run -a bash -c "$(declare -f measuredata winpath); measuredata" </dev/null
fi

# The outputs are large and made again by every run; the corpus stays.
rm -f "$BENCH_DIR"/c[169].* "$BENCH_DIR"/d.* "$BENCH_DIR"/small-* "$BENCH_DIR"/t*.control "$BENCH_DIR"/t6.gzip
