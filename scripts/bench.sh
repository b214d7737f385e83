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
# KELP_BENCH_ONLY=many: the small files alone.
# KELP_BUILD_DIR: another configured build tree (default build/win32, built
# with scripts/build.sh); KELP_WINEPREFIX: another prefix (scripts/wine-env.sh);
# KELP_BENCH_RUNS: runs per case and runner (by default the control and the
# plain loop 5 times at -1 and for decompression, 3 times at -6 and -9; GNU
# gzip 3 and 2 times).
# KELP_BENCH_CASES: the cases of the first table (default "c1 c6 c9 d");
# KELP_BENCH_THREADS: the control's Threads values of the second (default
# "1 2 4 8 0"; empty skips it).
# The second table is parallel compression at level 6: the control at each
# Threads value against pigz -6 -pN with the same N (0: nproc), with the
# speed-up, the parallel efficiency and the size against the single stream.
# It is a program to run and read, not a test: it never fails on a time.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/wine-env.sh"
wine_lock "$@"
BUILD=${KELP_BUILD_DIR:-$ROOT/build/win32}
if [ -n "${KELP_BUILD_DIR:-}" ]; then
    cmake --build "$BUILD" -j"$(nproc)" >/dev/null
else
    bash "$ROOT/scripts/build.sh" i686 >/dev/null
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
export BENCH_CASES="${KELP_BENCH_CASES-c1 c6 c9 d}" BENCH_THREADS="${KELP_BENCH_THREADS-1 2 4 8 0}"
export BENCH_THREADS_RESULTS="$BENCH_DIR/threads.txt" BENCH_NPROC=$(nproc)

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
    local name=$1 src=$2 out=$3 n=$4 times=() i t0 t1
    for ((i = 0; i < n; i++)); do
        rm -f "$out"
        t0=$(date +%s%N)
        if [ "$name" = d ]; then gzip -dc "$src" >"$out"; else gzip -c "-${name#c}" "$src" >"$out"; fi
        t1=$(date +%s%N)
        times+=($((t1 - t0)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" -v out="$(stat -c %s "$out")" \
        '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                             printf "gzip case=%s runs=%d wall=%.4f out=%s\n", name, NR, m / 1e9, out }'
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
    wine "$BENCH_BIN" peak c1 "$(winpath "$BENCH_SMALL")" "$(winpath "$d/small-warm")" </dev/null >/dev/null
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
export BENCH_CASES="${KELP_BENCH_CASES-c1 c6 c9 d}" BENCH_THREADS="${KELP_BENCH_THREADS-1 2 4 8 0}"
export BENCH_THREADS_RESULTS="$BENCH_DIR/threads.txt" BENCH_NPROC=$(nproc)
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

# Parallel compression at level 6: the control at each Threads value (the
# 200 MiB corpus REPEATS times, then the 1 MiB one alone in a process for its
# peak working set) and pigz with the same number of threads.
measurethreads() {
    set -euo pipefail
    local d="$BENCH_DIR" t n p i t0 t1 times
    : >"$BENCH_THREADS_RESULTS"
    [ -n "$BENCH_THREADS" ] && [ "$BENCH_ONLY" != many ] || return 0
    n=${KELP_BENCH_RUNS:-3}
    cat "$BENCH_CORPUS" >/dev/null
    for t in $BENCH_THREADS; do
        sync
        echo "kelpbench: control at Threads $t, $n runs" >&2
        wine "$BENCH_BIN" threads c6 "$(winpath "$BENCH_CORPUS")" "$(winpath "$d/t$t.control")" "$n" "$t" \
            </dev/null | tr -d '\r' >>"$BENCH_THREADS_RESULTS"
        wine "$BENCH_BIN" peak c6 "$(winpath "$BENCH_SMALL")" "$(winpath "$d/small-t$t")" "$t" </dev/null |
            tr -d '\r' >>"$BENCH_THREADS_RESULTS"
        { gzip -t "$d/t$t.control" && pigz -t "$d/t$t.control"; } ||
            echo "check threads=$t readable=0" >>"$BENCH_THREADS_RESULTS"
        [ "$t" = 1 ] || [ ! -f "$d/t2.control" ] || cmp -s "$d/t$t.control" "$d/t2.control" ||
            echo "check threads=$t same=0" >>"$BENCH_THREADS_RESULTS"
        p=$t; [ "$t" = 0 ] && p=$BENCH_NPROC
        echo "kelpbench: pigz -6 -p $p, $n runs" >&2
        times=()
        for ((i = 0; i < n; i++)); do
            rm -f "$d/t$t.pigz"
            t0=$(date +%s%N)
            pigz -6 -p "$p" -c "$BENCH_CORPUS" >"$d/t$t.pigz"
            t1=$(date +%s%N)
            times+=($((t1 - t0)))
        done
        printf '%s\n' "${times[@]}" | sort -n | awk -v t="$t" -v p="$p" -v out="$(stat -c %s "$d/t$t.pigz")" \
            '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                 printf "pigz threads=%s p=%s runs=%d wall=%.4f out=%s\n", t, p, NR, m / 1e9, out }' \
            >>"$BENCH_THREADS_RESULTS"
        rm -f "$d/t$t.pigz"
    done
    rm -f "$d"/t*.control
    # GNU gzip at the same level, for the same table.
    [ -s "$BENCH_RESULTS" ] && grep -q '^gzip case=c6 ' "$BENCH_RESULTS" && return 0
    gzipcase c6 "$BENCH_CORPUS" "$d/t.gzip" "$(gzipruns c6)" >>"$BENCH_THREADS_RESULTS"
    rm -f "$d/t.gzip"
}
started=$(date +%s)
# xvfb-run is a POSIX shell script, which drops exported functions: hand them
# over as text.
xvfb-run -a bash -c "$(declare -f measure measurethreads runs gzipruns gzipcase winpath); measure; measurethreads" \
    </dev/null
elapsed=$(($(date +%s) - started))

# The table, from the results' key=value lines.
awk -v elapsed="$elapsed" '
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
END {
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
        printf "  control / plain loop at most 3 for 4 KiB files: %.3f -> %s\n", M[4096, "ratio"],
               M[4096, "ratio"] + 0 <= 3 ? "holds" : "does not hold"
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

# The second table, from threads.txt (and the first run's GNU gzip -6).
awk -v nproc="$BENCH_NPROC" '
function kv(line, tab,    i, n, f, p) {
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((p = index(f[i], "=")) > 0) tab[substr(f[i], 1, p - 1)] = substr(f[i], p + 1)
}
function mib(b) { return b / 1048576 }
/^kelpbench threads / { delete t; kv($0, t); n = t["threads"]; order[++count] = n; for (k in t) C[n, k] = t[k] }
/^kelpbench peak /    { delete t; kv($0, t); S[t["threads"]] = t["peak"] }
/^pigz threads=/      { delete t; kv($0, t); for (k in t) Z[t["threads"], k] = t[k] }
/^gzip case=c6 /      { delete t; kv($0, t); gzipwall = t["wall"] + 0; gzipout = t["out"] }
/^check threads=/     { problems = problems " " $0 }
END {
    if (!count) exit
    size = mib(C[order[1], "in"])
    one = ((1, "wall") in C) ? C[1, "wall"] + 0 : 0; single = ((1, "out") in C) ? C[1, "out"] + 0 : 0
    printf "\nParallel compression -6, %.0f MiB corpus, %d logical processors; medians of %d runs\n", size, nproc,
           C[order[1], "runs"]
    printf "%-9s %7s %7s %7s %8s %6s %7s %8s %8s %11s %9s %8s  %s\n", "Threads", "wall s", "job s", "MiB/s",
           "speed-up", "effic.", "pigz s", "ctl/pigz", "job/pigz", "output B", "vs single", "host/job",
           "peak 1 MiB / 200 MiB"
    for (i = 1; i <= count; i++) {
        n = order[i]; w = C[n, "wall"] + 0; j = C[n, "job"] + 0; r = C[n, "resolved"] + 0; pz = Z[n, "wall"] + 0
        up = (one > 0) ? one / w : 0
        eff = (r > 0) ? 100 * up / r : 0
        host = (C[n, "job_cpu"] > 0) ? 100 * C[n, "host_cpu"] / C[n, "job_cpu"] : 0
        vs = (single > 0) ? 100 * (C[n, "out"] / single - 1) : 0
        label = (n == 0) ? sprintf("0 (=%d)", r) : n
        printf "%-9s %7.3f %7.3f %7.1f %7.2fx %5.0f%% %7.3f %8.3f %8.3f %11d %8.2f%% %7.2f%%  %6.1f / %.1f MiB\n",
               label, w, j, size / w, up, eff, pz, (pz > 0) ? w / pz : 0, (pz > 0) ? j / pz : 0, C[n, "out"], vs,
               host, mib(S[n]), mib(C[n, "peak"])
        if (n == 0) { allratio = (pz > 0) ? w / pz : 0; alljob = (pz > 0) ? j / pz : 0; allvs = vs }
        if (n != 1 && r > 0 && r <= 8 && (worsteff == "" || eff < worsteff)) worsteff = eff
        if (host > worsthost) worsthost = host
    }
    if (gzipwall > 0) printf "GNU gzip -6: %.3f s, %d bytes; the control at Threads 0 is %.1fx faster\n", gzipwall,
                             gzipout, gzipwall / C[0, "wall"]
    printf "speed-up and efficiency from wall times against Threads 1; wall is the call, to Finished; job is\n"
    printf "to the end the engine publishes\n"
    printf "\nTargets (read, not asserted):\n"
    printf "  control / pigz -pN at all processors at most 1.0: %.3f (job %.3f) -> %s\n", allratio, alljob,
           (allratio <= 1.0) ? "holds" : "does not hold"
    printf "  parallel efficiency at least 80%% up to 8 threads: worst %.0f%% -> %s\n", worsteff,
           (worsteff >= 80) ? "holds" : "does not hold"
    printf "  size within 0.5%% of the single stream at all processors: %+.2f%% -> %s\n", allvs,
           (allvs <= 0.5 && allvs >= -0.5) ? "holds" : "does not hold"
    printf "  host thread processor time under 2%% of the job'"'"'s: worst %.2f%% -> %s\n", worsthost,
           (worsthost < 2) ? "holds" : "does not hold"
    printf "  every output read by gzip -t and pigz -t, the same for every count from 2 up: %s\n",
           (problems == "") ? "yes" : ("NO:" problems)
}' "$BENCH_THREADS_RESULTS" "$BENCH_RESULTS"

# The outputs are large and made again by every run; the corpus stays.
rm -f "$BENCH_DIR"/c[169].* "$BENCH_DIR"/d.* "$BENCH_DIR"/small-* "$BENCH_DIR"/t*.control
