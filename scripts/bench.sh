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
# =pdecode: parallel decompression of other writers' files alone (below).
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
# Its table: medians and ranges of the rounds.
sequentialtable() {
    [ -f "$BENCH_SEQ_RESULTS" ] || return 0
    awk '
function kv(line, tab,    i, n, f, p) {
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((p = index(f[i], "=")) > 0) tab[substr(f[i], 1, p - 1)] = substr(f[i], p + 1)
}
function add(key, v) { if (!(key in N)) names[++count] = key; V[key, ++N[key]] = v + 0 }
function median(key,    i, j, t, a, m) {
    m = N[key]; for (i = 1; i <= m; i++) a[i] = V[key, i]
    for (i = 2; i <= m; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    lo[key] = a[1]; hi[key] = a[m]
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
}
/^kelpbench threads / { delete t; kv($0, t); add(t["input"] " control " t["width"] "-bit", t["wall"]); add(t["input"] " job " t["width"] "-bit", t["job"]) }
/^tool=/ { delete t; kv($0, t); add(t["input"] " " t["tool"] " -d", t["wall"]) }
/^check / { problems = problems " " $0 }
END {
    if (!count) exit
    printf "\nSequential decompression of GNU gzip'"'"'s -6 output (no index), the control at Threads 1; medians\n"
    printf "(min-max) of the rounds, taken in turn; wall is the call to Finished, job to the end the engine publishes\n"
    for (k = 1; k <= count; k++) M[names[k]] = median(names[k])
    for (p = 1; p <= 2; p++) {
        input = p == 1 ? "200m" : "1m"
        g = M[input " gzip -d"]
        printf "\n%-8s %-22s %8s %17s %10s\n", input == "200m" ? "200 MiB" : "1 MiB", "runner", "wall s", "range", "/gzip -d"
        for (k = 1; k <= count; k++) {
            key = names[k]; split(key, part, " "); if (part[1] != input) continue
            printf "%-8s %-22s %8.4f %8.4f-%-8.4f %10.3f\n", "", substr(key, length(input) + 2), M[key], lo[key], hi[key],
                   (g > 0) ? M[key] / g : 0
        }
    }
    printf "\nTarget (read, not asserted): Threads 1 at most 0.35 x gzip -d on the 200 MiB file:"
    g = M["200m gzip -d"]
    for (w = 32; w <= 64; w += 32) if (("200m control " w "-bit") in M)
        printf " %d-bit %.3f%s", w, M["200m control " w "-bit"] / g, M["200m control " w "-bit"] / g <= 0.35 ? " holds" : " does not hold"
    printf "\n  decompressed output equals the corpus: %s\n", problems == "" ? "yes" : ("NO:" problems)
}' "$BENCH_SEQ_RESULTS"
}
# Parallel decompression of files with no index of ours, and of our own: GNU
# gzip's and pigz's -6 output of the corpus, a file of 4 MiB members (each
# GNU gzip's -6) and the control's own -6 output at Threads 0, decoded by the
# control at each Threads value at both widths and by gzip -d, pigz -d and,
# where installed, igzip -d and libdeflate-gzip -d, natively. The runners
# take turns, one run each, n rounds; the table gives the best of the rounds
# (the machine is shared) and each one's ratio to gzip -d's best.
measureparallel() {
    set -euo pipefail
    [ "$BENCH_ONLY" = pdecode ] || return 0
    local d="$BENCH_DIR" n=${KELP_BENCH_RUNS:-3} i w bin input src tool t p
    : >"$BENCH_PDEC_RESULTS"
    gzip -6 -c "$BENCH_CORPUS" >"$d/pd-gzip.gz"
    pigz -6 -c "$BENCH_CORPUS" >"$d/pd-pigz.gz"
    rm -rf "$d/pd-parts" && mkdir -p "$d/pd-parts"
    split -b $((4 << 20)) -a 3 -d "$BENCH_CORPUS" "$d/pd-parts/p"
    for p in "$d"/pd-parts/p*; do gzip -6 -c "$p"; done >"$d/pd-members.gz"
    rm -rf "$d/pd-parts"
    wine "$BENCH_BIN" threads c6 "$(winpath "$BENCH_CORPUS")" "$(winpath "$d/pd-own.gz")" 1 0 </dev/null >/dev/null
    for ((i = 0; i < n; i++)); do
        for input in gzip pigz members own; do
            src="$d/pd-$input.gz"
            cat "$src" >/dev/null
            for w in 32 64; do
                bin=$BENCH_BIN; [ "$w" = 64 ] && bin=$BENCH_BIN64
                [ -n "$bin" ] || continue
                for t in $BENCH_PDEC_THREADS; do
                    echo "kelpbench: parallel decompression of $input's file, $w-bit, Threads $t, round $((i + 1))" >&2
                    wine "$bin" threads d "$(winpath "$src")" "$(winpath "$d/pd.out")" 1 "$t" </dev/null | tr -d '\r' |
                        grep '^kelpbench threads ' |
                        sed "s/^kelpbench threads /kelpbench threads input=$input width=$w /" >>"$BENCH_PDEC_RESULTS"
                    cmp -s "$d/pd.out" "$BENCH_CORPUS" || echo "check input=$input width=$w threads=$t same=0" >>"$BENCH_PDEC_RESULTS"
                done
            done
            for tool in gzip pigz igzip libdeflate-gzip; do
                command -v "$tool" >/dev/null || continue
                timed "tool=$tool input=$input" 1 "$d/pd.out" "$tool" -dc "$src" >>"$BENCH_PDEC_RESULTS"
            done
        done
    done
    rm -f "$d/pd.out" "$d"/pd-*.gz
}
# Its table: the best of the rounds, and its ratio to gzip -d's best.
paralleltable() {
    awk -v nproc="$BENCH_NPROC" '
function kv(line, tab,    i, n, f, p) {
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((p = index(f[i], "=")) > 0) tab[substr(f[i], 1, p - 1)] = substr(f[i], p + 1)
}
function best(key, v, peak) {
    if (!(key in B)) { names[++count] = key; B[key] = v + 0; P[key] = peak }
    else if (v + 0 < B[key]) B[key] = v + 0
    if (peak + 0 > P[key] + 0) P[key] = peak
}
/^kelpbench threads / { delete t; kv($0, t); th = t["threads"] == 0 ? "all" : t["threads"]
    best(t["input"] " control " t["width"] "-bit Threads " th, t["wall"], t["peak"]) }
/^tool=/ { delete t; kv($0, t); best(t["input"] " " t["tool"] " -d", t["wall"], "") }
/^check / { problems = problems " " $0 }
END {
    if (!count) exit
    printf "\nParallel decompression of the 200 MiB corpus, best of the rounds (the machine is shared), against gzip -d\n"
    split("gzip pigz members own", inputs, " ")
    label["gzip"] = "GNU gzip -6"; label["pigz"] = "pigz -6"; label["members"] = "4 MiB members"; label["own"] = "our -6 (indexed)"
    for (p = 1; p <= 4; p++) {
        input = inputs[p]; g = B[input " gzip -d"]
        printf "\n%-18s %-26s %8s %10s %10s\n", label[input], "runner", "wall s", "/gzip -d", "peak MiB"
        for (k = 1; k <= count; k++) {
            key = names[k]; split(key, part, " "); if (part[1] != input) continue
            printf "%-18s %-26s %8.4f %10.3f %10s\n", "", substr(key, length(input) + 2), B[key],
                   (g > 0) ? B[key] / g : 0, P[key] == "" ? "" : sprintf("%.1f", P[key] / 1048576)
        }
    }
    printf "\nTargets (read, not asserted): all processors <= 0.12 x gzip -d on GNU gzip'"'"'s and pigz'"'"'s files, <= 0.10 on\n"
    printf "members and our own; working set <= 64 MiB + 8 MiB per worker (%d processors)\n", nproc
    printf "  decompressed output equals the corpus: %s\n", problems == "" ? "yes" : ("NO:" problems)
}' "$BENCH_PDEC_RESULTS"
}
export BENCH_PDEC_RESULTS="$BENCH_DIR/pdecode.txt" BENCH_PDEC_THREADS="${KELP_BENCH_PDEC_THREADS-1 2 4 8 0}"
if [ "$BENCH_ONLY" = pdecode ]; then
    xvfb-run -a bash -c "$(declare -f measureparallel timed winpath); measureparallel" </dev/null
    paralleltable
    exit 0
fi
export BENCH_SEQ_RESULTS="$BENCH_DIR/sequential.txt"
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
xvfb-run -a bash -c "$(declare -f measure measurethreads measuretogether measuresequential runs gzipruns gzipcase timed winpath); measure
    measurethreads; measuretogether; measuresequential" </dev/null
elapsed=$(($(date +%s) - started))

# The table, from the results' key=value lines.
[ "$BENCH_ONLY" = threads ] || awk -v elapsed="$elapsed" '
function kv(line, tab,    i, n, f, p) {
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((p = index(f[i], "=")) > 0) tab[substr(f[i], 1, p - 1)] = substr(f[i], p + 1)
}
function mib(b) { return b / 1048576 }
/^kelpbench case=/ { delete t; kv($0, t); c = t["case"]; for (k in t) R[c, k] = t[k] }
/^kelpbench peak / { delete t; kv($0, t); P[t["case"]] = t["peak"] }
/^gzip case=/      { delete t; kv($0, t); c = t["case"]; for (k in t) G[c, k] = t[k] }
/^check d=/        { delete t; kv($0, t); dcheck = t["d"] }
/^kelpbench many / { delete t; kv($0, t); z = t["size"]; for (k in t) M[z, k] = t[k] }
/^gzipmany /       { delete t; kv($0, t); z = t["size"]; for (k in t) Z[z, k] = t[k] }
/^kelpbench together / { delete t; kv($0, t); together[++ntogether] = sprintf("  Threads %s: four at once %.3f s, one %.3f s, four / one %.3f (%.3f-%.3f), %d runs", t["threads"], t["four"], t["one"], t["ratio"], t["ratio_min"], t["ratio_max"], t["runs"]) }
END {
    if (ntogether) {
        printf "Four controls compressing a quarter of the corpus each at once, against one control compressing it\n"
        printf "whole, -6, the same Threads each; medians\n"
        for (i = 1; i <= ntogether; i++) print together[i]
        printf "\n"
    }
    if (!((4096, "control") in M) && !((65536, "control") in M)) exit
    printf "KelpGzip benchmark: many small files at -6, 1,000 of each size cut from the corpus; each control job\n"
    printf "starts when the previous one has finished; GNU gzip is one \"gzip -k\" over all 1,000; medians of the runs\n\n"
    printf "%-10s %-10s %4s %8s %10s  %s\n", "files", "runner", "runs", "wall s", "ms / file", "ctl/this"
    split("4096 65536", sizes, " ")
    for (i = 1; i <= 2; i++) {
        z = sizes[i]
        if (!((z, "control") in M)) continue
        cw = M[z, "control"]; pw = M[z, "plain"]; gw = Z[z, "wall"]; n = M[z, "count"]
        label = sprintf("%d x %d KiB", n, z / 1024)
        printf "%-10s %-10s %4d %8.3f %10.3f\n", label, "control", M[z, "runs"], cw, 1000 * cw / n
        printf "%-10s %-10s %4d %8.3f %10.3f  %.3f (%.3f-%.3f)  %s\n", "", "plain loop", M[z, "runs"], pw,
               1000 * pw / n, M[z, "ratio"], M[z, "ratio_min"], M[z, "ratio_max"],
               M[z, "same"] == n ? "same bytes as the control" : "DIFFERENT BYTES in " (n - M[z, "same"]) " files"
        printf "%-10s %-10s %4d %8.3f %10.3f  %.3f\n", "", "GNU gzip", Z[z, "runs"], gw, 1000 * gw / n, cw / gw
    }
    printf "\nTargets (read, not asserted):\n"
    if ((4096, "control") in M)
        printf "  1,000 x 4 KiB through the control at most 2 s: %.3f s -> %s\n", M[4096, "control"],
               M[4096, "control"] + 0 <= 2 ? "holds" : "does not hold"
    if ((4096, "ratio") in M)
        printf "  control / plain loop at most 2 for 4 KiB files: %.3f -> %s\n", M[4096, "ratio"],
               M[4096, "ratio"] + 0 <= 2 ? "holds" : "does not hold"
    if ((65536, "ratio") in M)
        printf "  control / plain loop at most 1.3 for 64 KiB files: %.3f -> %s\n", M[65536, "ratio"],
               M[65536, "ratio"] + 0 <= 1.3 ? "holds" : "does not hold"
    if (!(("c1", "control") in R)) { printf "\nmeasured in %d s; raw lines in build/bench/results.txt\n", elapsed; exit }
    printf "\n"
    title["c1"] = "compress -1"; title["c6"] = "compress -6"; title["c9"] = "compress -9"; title["d"] = "decompress"
    for (k in R) { split(k, parts, SUBSEP); if (parts[2] == "in") size = mib(R[k]) }
    if (!size) exit
    printf "KelpGzip benchmark: %.0f MiB corpus (prose, logs, binary records, random bytes), medians of the runs\n", size
    printf "ctl/this: control wall time / this row'"'"'s; for the plain loop the median of back-to-back pairs (range)\n\n"
    printf "%-12s %-10s %4s %8s %7s  %-22s %11s  %8s  %-15s %s\n", "case", "runner", "runs", "wall s", "MiB/s",
           "ctl/this", "output B", "host/job", "end->Finished", "peak working set 1 MiB / 200 MiB"
    worsthost = 0; worstdelay = 0; worstpeak = 0
    split("c1 c6 c9 d", order, " ")
    for (i = 1; i <= 4; i++) {
        c = order[i]
        if (!((c, "control") in R)) continue
        cw = R[c, "control"]; pw = R[c, "plain"]; gw = G[c, "wall"]
        host = R[c, "job_cpu"] > 0 ? 100 * R[c, "host_cpu"] / R[c, "job_cpu"] : 0
        dpeak = mib(R[c, "peak"]) - mib(P[c]); if (dpeak < 0) dpeak = -dpeak
        printf "%-12s %-10s %4d %8.3f %7.1f  %-22s %11d  %7.2f%%  %3.0f / %3.0f ms    %6.1f / %.1f MiB\n",
               title[c], "control", R[c, "runs"], cw, size / cw, "", R[c, "out_control"], host,
               1000 * R[c, "delay"], 1000 * R[c, "delay_max"], mib(P[c]), mib(R[c, "peak"])
        printf "%-12s %-10s %4d %8.3f %7.1f  %-22s %11d  %s\n", "", "plain loop", R[c, "runs"], pw, size / pw,
               sprintf("%.3f (%.3f-%.3f)", R[c, "ratio"], R[c, "ratio_min"], R[c, "ratio_max"]), R[c, "out_plain"],
               c == "d" ? "" : (R[c, "same"] == 1 ? "same bytes as the control" : "DIFFERENT BYTES")
        printf "%-12s %-10s %4d %8.3f %7.1f  %-22s %11d\n", "", "GNU gzip", G[c, "runs"], gw, size / gw,
               sprintf("%.3f", cw / gw), G[c, "out"]
        ratios = ratios sprintf(" %s %.3f", c, R[c, "ratio"])
        gzips = gzips sprintf(" %s %.3f", c, cw / gw)
        if (R[c, "ratio"] <= 1.03) held++
        if (host > worsthost) { worsthost = host; hostcase = c }
        if (R[c, "delay_max"] > worstdelay) { worstdelay = R[c, "delay_max"]; delaycase = c }
        if (dpeak > worstpeak) { worstpeak = dpeak; peakcase = c }
        cases++
    }
    printf "\nTargets (read, not asserted):\n"
    printf "  control / plain loop at most 1.03:%s -> %s (%d of %d cases)\n", ratios,
           held == cases ? "holds" : "does not hold", held, cases
    printf "  control / GNU gzip:%s\n", gzips
    printf "  host thread processor time under 2%% of the job'"'"'s: worst %.2f%% (%s) -> %s\n", worsthost, hostcase,
           worsthost < 2 ? "holds" : "does not hold"
    printf "  peak working set, 1 MiB and 200 MiB within 1 MiB: worst difference %.2f MiB (%s) -> %s\n", worstpeak,
           peakcase, worstpeak <= 1 ? "holds" : "does not hold"
    printf "  job end to Finished at most one tick (100 ms): worst %.0f ms (%s) -> %s\n", 1000 * worstdelay,
           delaycase, worstdelay <= 0.1 ? "holds" : "does not hold"
    printf "  decompressed output equals the corpus: %s\n", dcheck == 1 ? "yes" : "NO"
    printf "\nmeasured in %d s; raw lines in build/bench/results.txt\n", elapsed
}' "$BENCH_RESULTS"

# The second table, from threads.txt: per file and level, the timed rows and
# the breakdown rows of the counted jobs.
awk -v nproc="$BENCH_NPROC" '
function kv(line, tab,    i, n, f, p) {
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((p = index(f[i], "=")) > 0) tab[substr(f[i], 1, p - 1)] = substr(f[i], p + 1)
}
function mib(b) { return b / 1048576 }
function label(n, r) { return (n == 0) ? sprintf("0 (=%d)", r) : n }
# The breakdown of the counted job of key k at count n, when there is one.
function breakdown(k, n,    u, w) {
    if (!((k, n, "units") in B)) return
    u = B[k, n, "units"] + 0; w = B[k, n, "wall"] + 0
    printf "%-9s %5d %7.3f %7.3f %5.0f%% %6.3f%s %6.3f %6.3f %6.3f %6.3f %7.3f %6.2f %6.2f %6.2f %8.4f %5.1f/%-3d %3d %5.0f%% (%2.0f-%3.0f%%) %6.3f\n",
           label(n, B[k, n, "resolved"]), u, w, B[k, n, "job_busy"], (w > 0) ? 100 * B[k, n, "job_busy"] / w : 0,
           B[k, n, "fill"], (B[k, n, "reader"] == 1) ? "r" : " ", B[k, n, "fillwait"] + 0, B[k, n, "emit"], B[k, n, "finish"] + B[k, n, "work"], B[k, n, "wait"],
           B[k, n, "idle"], (u > 0) ? B[k, n, "worker_waits"] / u : 0, (u > 0) ? B[k, n, "job_waits"] / u : 0,
           (u > 0) ? B[k, n, "locks"] / u : 0, B[k, n, "lockwait"], B[k, n, "inflight"], B[k, n, "slots"],
           B[k, n, "peak"], 100 * B[k, n, "share"], 100 * B[k, n, "share_min"], 100 * B[k, n, "share_max"],
           B[k, n, "contended"] / ((u > 0) ? u : 1)
}
function breakdownhead() {
    printf "Breakdown of one more job at each count, counted by the engine: the pipeline'"'"'s wall s; the job thread'"'"'s\n"
    printf "busy s and share (fill: reading, r when on the reader thread, which is not the job thread'"'"'s time, with the\n"
    printf "reader'"'"'s wait for a free slot; emit: writing, fin: finishing and working units) and its wait for the oldest\n"
    printf "unit; the workers'"'"' idle s; waits per unit of a worker and of the job thread; lock acquisitions per unit,\n"
    printf "seconds waited for it (all threads) and contended acquisitions per unit; units in flight (mean/slots); workers;\n"
    printf "their busy share of the wall time (least-most)\n"
    printf "%-9s %5s %7s %7s %6s %7s %6s %6s %6s %6s %7s %6s %6s %6s %8s %9s %3s %16s %6s\n", "Threads", "units", "wall",
           "job", "share", "fill", "rwait", "emit", "fin", "wait", "idle", "w/wait", "j/wait", "locks", "lockwait", "inflight",
           "wkr", "busy share", "contnd"
}
/^kelpbench threads / {
    delete t; kv($0, t); n = t["threads"]
    if ("input" in t) {
        k = t["input"] SUBSEP t["width"]
        if (t["input"] == "own" && !(t["width"] in wseen)) { wseen[t["width"]] = 1; dwidths[++dwcount] = t["width"] }
        if (!((k, n, "wall") in D)) dorder[k, ++dcount[k]] = n
        for (x in t) D[k, n, x] = t[x]
        next
    }
    k = t["width"] SUBSEP t["file"] SUBSEP substr(t["case"], 2)
    if (!(k in kseen)) { kseen[k] = 1; keys[++kcount] = k }
    if (!((k, n, "wall") in C)) order[k, ++count[k]] = n
    for (x in t) C[k, n, x] = t[x]
    SZ[k] = mib(t["in"])
}
/^kelpbench breakdown / {
    delete t; kv($0, t)
    k = ("input" in t) ? "decompress" SUBSEP t["input"] SUBSEP t["width"] : t["width"] SUBSEP t["file"] SUBSEP substr(t["case"], 2)
    for (x in t) B[k, t["threads"], x] = t[x]
}
/^kelpbench peak / {
    delete t; kv($0, t)
    if ("input" in t) DS[t["width"], t["threads"]] = t["peak"]; else S[t["width"], substr(t["case"], 2), t["threads"]] = t["peak"]
}
/^pigz file=/   { delete t; kv($0, t); for (x in t) Z[t["file"], t["level"], t["threads"], x] = t[x] }
/^gzip file=/   { delete t; kv($0, t); GZ[t["file"], t["level"]] = t["wall"]; GO[t["file"], t["level"]] = t["out"] }
/^gzipd /       { delete t; kv($0, t); GD[t["input"]] = t["wall"] }
/^pigzd /       { delete t; kv($0, t); PD[t["input"]] = t["wall"] }
/^check /       { problems = problems " " $0 }
END {
    if (!kcount) exit
    worsthost = 0; worstpeak = 0
    what["corpus"] = "corpus"; what["text"] = "text (prose and logs)"; what["mixed"] = "mixed file (text, records, random bytes)"
    for (ki = 1; ki <= kcount; ki++) {
        k = keys[ki]; split(k, kk, SUBSEP); wd = kk[1]; f = kk[2]; l = kk[3]
        one = ((k, 1, "wall") in C) ? C[k, 1, "wall"] + 0 : 0; single = ((k, 1, "out") in C) ? C[k, 1, "out"] + 0 : 0
        printf "\nParallel compression -%s, %s-bit, %.0f MiB %s, %d logical processors; medians of %d runs\n", l, wd,
               SZ[k], what[f], nproc, C[k, order[k, 1], "runs"]
        printf "%-9s %7s %7s %7s %8s %6s %7s %8s %8s %11s %8s %8s %8s  %s\n", "Threads", "wall s", "job s", "MiB/s",
               "speed-up", "effic.", "pigz s", "ctl/pigz", "job/pigz", "output B", "vs zlib", "vs gzip",
               "host/job", (f == "corpus") ? "peak 1 MiB / 200 MiB" : "peak"
        fastest = 0; fastn = ""
        for (i = 1; i <= count[k]; i++) {
            n = order[k, i]; w = C[k, n, "wall"] + 0; j = C[k, n, "job"] + 0; r = C[k, n, "resolved"] + 0
            pz = Z[f, l, n, "wall"] + 0
            up = (one > 0) ? one / w : 0
            eff = (r > 0) ? 100 * up / r : 0
            host = (C[k, n, "job_cpu"] > 0) ? 100 * C[k, n, "host_cpu"] / C[k, n, "job_cpu"] : 0
            vs = (single > 0) ? 100 * (C[k, n, "out"] / single - 1) : 0
            vg = (GO[f, l] > 0) ? 100 * (C[k, n, "out"] / GO[f, l] - 1) : 0
            peak = (f == "corpus") ? sprintf("%6.1f / %.1f MiB", mib(S[wd, l, n]), mib(C[k, n, "peak"])) : sprintf("%.1f MiB", mib(C[k, n, "peak"]))
            printf "%-9s %7.3f %7.3f %7.1f %7.2fx %5.0f%% %7.3f %8.3f %8.3f %11d %+7.2f%% %+7.2f%% %7.2f%%  %s\n",
                   label(n, r), w, j, SZ[k] / w, up, eff, pz, (pz > 0) ? w / pz : 0, (pz > 0) ? j / pz : 0,
                   C[k, n, "out"], vs, vg, host, peak
            if (n != 0 && (fastn == "" || w < fastest)) { fastest = w; fastn = n }
            if (n != 1) {
                sizes = sizes sprintf(" -%s/%s/%s/%s %+.2f%%", l, f, wd, n == 0 ? "all" : n, vs)
                if (vs > 0) larger++
                if (l == 6) {
                    nratio++; ratio[f " " wd] = ratio[f " " wd] sprintf(" %s %.3f", n == 0 ? "all" : n, (pz > 0) ? w / pz : 0)
                    if (pz <= 0 || w / pz > 0.5) slow++
                }
            }
            if (host > worsthost) worsthost = host
        }
        if (GZ[f, l] > 0) printf "GNU gzip -%s: %.3f s, %d bytes\n", l, GZ[f, l], GO[f, l]
        if (((k, 0, "wall") in C) && fastn != "") {
            w0 = C[k, 0, "wall"] + 0
            zero = zero sprintf(" -%s/%s/%s %.3f (N %s %.3f s)", l, f, wd, w0 / fastest, fastn, fastest)
            if (w0 > fastest) zeroslow++
        }
        if (((k, 8, "wall") in C) && ((k, 0, "wall") in C) && Z[f, l, 8, "wall"] > 0 && Z[f, l, 0, "wall"] > 0) {
            cg = C[k, 8, "wall"] / C[k, 0, "wall"]; pg = Z[f, l, 8, "wall"] / Z[f, l, 0, "wall"]
            gains = gains sprintf(" -%s/%s/%s %.2fx/%.2fx", l, f, wd, cg, pg)
            if (cg < pg) gainshort++
        }
        printf "\n"; breakdownhead()
        for (i = 1; i <= count[k]; i++) breakdown(k, order[k, i])
    }
    printf "speed-up and efficiency from wall times against Threads 1 (zlib'"'"'s single stream); wall is the call, to\n"
    printf "Finished; job is to the end the engine publishes; vs zlib is the size against Threads 1\n"
    for (wi = 1; wi <= dwcount; wi++) {
        wd = dwidths[wi]; dk = "own" SUBSEP wd
        size = SZ[wd SUBSEP "corpus" SUBSEP 6]
        printf "\nDecompression of the control'"'"'s own -6 output (written at Threads 0, with its index), %s-bit, %.0f MiB out\n", wd, size
        printf "%-9s %7s %7s %8s %11s %11s %8s  %s\n", "Threads", "wall s", "MiB/s", "speed-up", "ctl/gzip-d",
               "ctl/pigz-d", "host/job", "peak 1 MiB / 200 MiB"
        one = D[dk, 1, "wall"] + 0
        for (i = 1; i <= dcount[dk]; i++) {
            n = dorder[dk, i]; w = D[dk, n, "wall"] + 0; r = D[dk, n, "resolved"] + 0
            host = (D[dk, n, "job_cpu"] > 0) ? 100 * D[dk, n, "host_cpu"] / D[dk, n, "job_cpu"] : 0
            printf "%-9s %7.3f %7.1f %7.2fx %11.3f %11.3f %7.2f%%  %6.1f / %.1f MiB\n", label(n, r), w, size / w,
                   (w > 0 && one > 0) ? one / w : 0, (GD["own"] > 0) ? w / GD["own"] : 0,
                   (PD["own"] > 0) ? w / PD["own"] : 0, host, mib(DS[wd, n]), mib(D[dk, n, "peak"])
            if (n == 0) dall = dall sprintf(" %s-bit %.3f", wd, (GD["own"] > 0) ? w / GD["own"] : 0)
            if (n == 0 && (GD["own"] <= 0 || w / GD["own"] > 0.15)) dslow++
            if (host > worsthost) worsthost = host
        }
        printf "gzip -d: %.3f s; pigz -d: %.3f s (of the same file)\n\n", GD["own"], PD["own"]
        breakdownhead()
        for (i = 1; i <= dcount[dk]; i++) breakdown("decompress" SUBSEP dk, dorder[dk, i])
    }
    if (("gzip" SUBSEP 32, 0, "wall") in D)
        printf "GNU gzip'"'"'s -6 output (no index: the sequential path): control at Threads 0 %.3f s, gzip -d %.3f s, ctl/gzip-d %.3f\n",
               D["gzip" SUBSEP 32, 0, "wall"], GD["gzip"], (GD["gzip"] > 0) ? D["gzip" SUBSEP 32, 0, "wall"] / GD["gzip"] : 0
    printf "\nTargets (read, not asserted):\n"
    if (nratio) {
        printf "  control / pigz -6 -pN at most 0.5 at every N from 2 and at all processors:"
        for (f in ratio) printf " [%s]%s", f, ratio[f]
        printf " -> %s\n", slow ? "does not hold" : "holds"
    }
    if (zero != "")
        printf "  Threads 0 no slower than the fastest explicit count (0 / fastest):%s -> %s\n", zero,
               zeroslow ? "does not hold" : "holds"
    if (gains != "")
        printf "  gain from 8 to all processors at least pigz'"'"'s (control/pigz):%s -> %s\n", gains,
               gainshort ? "does not hold" : "holds"
    printf "  parallel output no larger than zlib'"'"'s at the same level:%s -> %s\n", sizes,
           larger ? "does not hold" : "holds"
    if (dwcount)
        printf "  decompression of its own files at most 0.15 x gzip -d at all processors:%s -> %s\n", dall,
               dslow ? "does not hold" : "holds"
    printf "  host thread processor time under 2%% of the job'"'"'s: worst %.2f%% -> %s\n", worsthost,
           (worsthost < 2) ? "holds" : "does not hold"
    printf "  every output read by gzip -t and pigz -t, the same for every count from 2 up, decompressed equal: %s\n",
           (problems == "") ? "yes" : ("NO:" problems)
}' "$BENCH_THREADS_RESULTS"

sequentialtable

if [ -z "$BENCH_ONLY" ]; then
    echo
    echo "Data in memory (read, not asserted; data/file and data/plain are wall-time ratios):"
    xvfb-run -a bash -c "$(declare -f measuredata winpath); measuredata" </dev/null
fi

# The outputs are large and made again by every run; the corpus stays.
rm -f "$BENCH_DIR"/c[169].* "$BENCH_DIR"/d.* "$BENCH_DIR"/small-* "$BENCH_DIR"/t*.control "$BENCH_DIR"/t6.gzip
