# What every table of scripts/bench.sh reads its lines with: the key=value
# pairs of a line into tab, and bytes as MiB.
function kv(line, tab,    i, n, f, p) {
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((p = index(f[i], "=")) > 0) tab[substr(f[i], 1, p - 1)] = substr(f[i], p + 1)
}
function mib(b) { return b / 1048576 }
