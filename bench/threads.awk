# The second table, from threads.txt: per file and level, the timed rows and the breakdown rows of the counted jobs.
# Run by scripts/bench.sh.
# A resolved count below 0: the control did not tell its engine, which resolves it.
function label(n, r) { return (n == 0) ? ((r < 0) ? "0 (=?)" : sprintf("0 (=%d)", r)) : n }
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
    printf "Breakdown of one more job at each count, counted by the engine: the pipeline's wall s; the job thread's\n"
    printf "busy s and share (fill: reading, r when on the reader thread, which is not the job thread's time, with the\n"
    printf "reader's wait for a free slot; emit: writing, fin: finishing and working units) and its wait for the oldest\n"
    printf "unit; the workers' idle s; waits per unit of a worker and of the job thread; lock acquisitions per unit,\n"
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
    printf "speed-up and efficiency from wall times against Threads 1 (zlib's single stream); wall is the call, to\n"
    printf "Finished; job is to the end the engine publishes; vs zlib is the size against Threads 1\n"
    for (wi = 1; wi <= dwcount; wi++) {
        wd = dwidths[wi]; dk = "own" SUBSEP wd
        size = SZ[wd SUBSEP "corpus" SUBSEP 6]
        printf "\nDecompression of the control's own -6 output (written at Threads 0, with its index), %s-bit, %.0f MiB out\n", wd, size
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
        printf "GNU gzip's -6 output (no index: the sequential path): control at Threads 0 %.3f s, gzip -d %.3f s, ctl/gzip-d %.3f\n",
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
        printf "  gain from 8 to all processors at least pigz's (control/pigz):%s -> %s\n", gains,
               gainshort ? "does not hold" : "holds"
    printf "  parallel output no larger than zlib's at the same level:%s -> %s\n", sizes,
           larger ? "does not hold" : "holds"
    if (dwcount)
        printf "  decompression of its own files at most 0.15 x gzip -d at all processors:%s -> %s\n", dall,
               dslow ? "does not hold" : "holds"
    printf "  host thread processor time under 2%% of the job's: worst %.2f%% -> %s\n", worsthost,
           (worsthost < 2) ? "holds" : "does not hold"
    printf "  every output read by gzip -t and pigz -t, the same for every count from 2 up, decompressed equal: %s\n",
           (problems == "") ? "yes" : ("NO:" problems)
}
