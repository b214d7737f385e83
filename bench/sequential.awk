# The sequential decoder's table: medians and ranges of the rounds.
# Run by scripts/bench.sh.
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
    printf "\nSequential decompression of GNU gzip's -6 output (no index), the control at Threads 1; medians\n"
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
}
