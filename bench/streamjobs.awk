# The stream jobs' table, from streams.txt: each way's median wall time and its ratio to the file job's, a column
# pair per width and Threads value side by side. Run by scripts/bench.sh.
/^kelpbench streams / {
    delete t; kv($0, t); k = t["width"] SUBSEP t["threads"]
    if (!(k in seen)) { seen[k] = 1; keys[++n] = k }
    for (x in t) S[k, x] = t[x]
}
function row(label, wall, ratio,    i, k, r) {
    printf "%-34s", label
    for (i = 1; i <= n; i++) {
        k = keys[i]
        r = (ratio == "") ? "1" : sprintf("%.3f (%.3f-%.3f)", S[k, ratio], S[k, ratio "_min"], S[k, ratio "_max"])
        printf "  %7.3f %-21s", S[k, wall], r
    }
    printf "\n"
}
END {
    if (!n) exit
    printf "\nStream jobs against file jobs: %.0f MiB of the corpus at -6, each call with WaitExecution set; medians of %d rounds\n",
           mib(S[keys[1], "in"]), S[keys[1], "runs"]
    printf "this/file: the median of the rounds' wall time over the file job's of the same round (range)\n\n"
    printf "%-34s", ""
    for (i = 1; i <= n; i++) { split(keys[i], kk, SUBSEP); printf "  %-29s", sprintf("%s-bit, Threads %s", kk[1], kk[2]) }
    printf "\n%-34s", "way"
    for (i = 1; i <= n; i++) printf "  %7s %-21s", "wall s", "this/file"
    printf "\n"
    row("Compress, paths", "c_file", "")
    row("CompressStream, memory streams", "c_memory", "c_memory_file")
    row("CompressStream, file streams", "c_stream", "c_stream_file")
    row("Uncompress, paths", "d_file", "")
    row("UncompressStream, memory streams", "d_memory", "d_memory_file")
    row("UncompressStream, file streams", "d_stream", "d_stream_file")
    for (i = 1; i <= n; i++) {
        k = keys[i]
        split(k, kk, SUBSEP)
        if (S[k, "same"] != 1) bad = bad sprintf(" %s-bit Threads %s", kk[1], kk[2])
        agile = sprintf("memory streams %s, file streams %s", S[k, "agile_memory"] == 1 ? "on the job's threads" : "through the host's thread",
                        S[k, "agile_file"] == 1 ? "on the job's threads" : "through the host's thread")
    }
    printf "\nThe control called the %s.\n", agile
    printf "Every way's output read back (compressed ones by zlib): %s\n", bad == "" ? "the corpus's bytes" : "DIFFERENT in" bad
}
