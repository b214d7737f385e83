# The parallel decoder's table of other writers' files.
# Run by scripts/bench.sh.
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
    printf "\nTargets (read, not asserted): all processors <= 0.12 x gzip -d on GNU gzip's and pigz's files, <= 0.10 on\n"
    printf "members and our own; working set <= 64 MiB + 8 MiB per worker (%d processors)\n", nproc
    printf "  decompressed output equals the corpus: %s\n", problems == "" ? "yes" : ("NO:" problems)
}
