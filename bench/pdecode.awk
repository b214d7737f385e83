# The parallel decoder's table of other writers' files.
# Run by scripts/bench.sh.
function best(key, v, peak) {
    if (!(key in B)) { names[++count] = key; B[key] = v + 0; P[key] = peak }
    else if (v + 0 < B[key]) B[key] = v + 0
    if (peak + 0 > P[key] + 0) P[key] = peak
}
/^inputs / { ninputs = split(substr($0, 8), inputs, " ") }
/^kelpbench threads / { delete t; kv($0, t); th = t["threads"] == 0 ? "all" : t["threads"]
    best(t["input"] " control " t["width"] "-bit Threads " th, t["wall"], t["peak"]) }
# The reader's counts of the counted job at all processors, the last round's.
/^kelpbench breakdown / { delete t; kv($0, t); if (t["threads"] != 0) next
    C[t["input"] " " t["width"]] = sprintf("accepted %s again %s overflowed %s markers %.1fM resolve %.3f write %.3f again %.3f%s",
        t["accepted"], t["redecoded"], t["overflowed"], t["markers"] / 1e6, t["resolve"], t["write"], t["redecode"],
        t["handedback"] == 1 ? " handed back" : "") }
/^tool=/ { delete t; kv($0, t); best(t["input"] " " t["tool"] (t["tool"] == "floor" ? "" : " -d"), t["wall"], "") }
/^check / { problems = problems " " $0 }
END {
    if (!count) exit
    printf "\nParallel decompression, best of the rounds (the machine is shared), against gzip -d and the floor\n"
    printf "(floor: the same output written through the same sink, no decoding)\n"
    for (p = 1; p <= ninputs; p++) {
        input = inputs[p]; g = B[input " gzip -d"]; f = B[input " floor"]
        printf "\n%-20s %-26s %8s %9s %9s %9s\n", input, "runner", "wall s", "/gzip -d", "/floor", "peak MiB"
        for (k = 1; k <= count; k++) {
            key = names[k]; if (index(key, input " ") != 1) continue
            printf "%-20s %-26s %8.4f %9.3f %9.2f %9s\n", "", substr(key, length(input) + 2), B[key],
                   (g > 0) ? B[key] / g : 0, (f > 0) ? B[key] / f : 0,
                   P[key] == "" ? "" : sprintf("%.1f", P[key] / 1048576)
        }
        for (w = 32; w <= 64; w += 32)
            if ((input " " w) in C) printf "%-20s %d-bit, all processors: %s\n", "", w, C[input " " w]
    }
    printf "\nTargets (read, not asserted): all processors <= 1.5 x the floor on every row; Threads all <= Threads 1;\n"
    printf "Threads 1 <= igzip -d on 64-bit and <= 0.4 x gzip -d on 32-bit; working set <= 64 MiB + 8 MiB per worker\n"
    printf "(%d processors)\n", nproc
    printf "  decompressed output equals the input: %s\n", problems == "" ? "yes" : ("NO:" problems)
}
