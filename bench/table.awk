# The first table: the small files, then compression and decompression of the corpus.
# Run by scripts/bench.sh.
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
    printf "ctl/this: control wall time / this row's; for the plain loop the median of back-to-back pairs (range)\n\n"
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
    printf "  host thread processor time under 2%% of the job's: worst %.2f%% (%s) -> %s\n", worsthost, hostcase,
           worsthost < 2 ? "holds" : "does not hold"
    printf "  peak working set, 1 MiB and 200 MiB within 1 MiB: worst difference %.2f MiB (%s) -> %s\n", worstpeak,
           peakcase, worstpeak <= 1 ? "holds" : "does not hold"
    printf "  job end to Finished at most one tick (100 ms): worst %.0f ms (%s) -> %s\n", 1000 * worstdelay,
           delaycase, worstdelay <= 0.1 ? "holds" : "does not hold"
    printf "  decompressed output equals the corpus: %s\n", dcheck == 1 ? "yes" : "NO"
    printf "\nmeasured in %d s; raw lines in build/bench/results.txt\n", elapsed
}
