#!/usr/bin/env bash
# The distribution as a developer gets it: a copy of its folder, far from
# this source tree, in which every shipped C++ sample is built with the
# MinGW command its samples/README.md gives (after its resource compiler's
# lines), and kelpcli with the one its cli/README.md gives, with nothing on
# the include path but the copy's sdk folder, the program's own folder and
# the compiler's own headers. The kelpcli so built then runs against the
# registered control, and the registration-free sample from a copy of the
# distribution's bin folder, whose control it must load.
# Every version the documents name is the release's, and every relative
# link in them resolves inside the kit.
# usage: samples_build_test.sh DISTDIR VERSION COMPILER LOADER WINDRES
#   COMPILER: the MinGW g++ that stands for "g++"; LOADER: the Wine loader
#   of the compiler's width; WINDRES: the resource compiler of that width
set -euo pipefail
dist=$(realpath "$1")
version=$2
compiler=$3
loader=$4
windres=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
no() { echo "FAILED: $*"; fail=1; }
cp -r "$dist" "$work/dist"
cd "$work/dist/samples"
unset CPATH CPLUS_INCLUDE_PATH C_INCLUDE_PATH

# The MinGW lines of the current folder's README.md.
readmecommands() { sed -n 's/^    \(g++ .*\)$/\1/p' README.md; }
# Builds WHAT with COMMAND (a README's line) in the current folder; the
# line must take ../sdk.
build() {
    local what=$1 command=$2
    case "$command" in *-I../sdk*) ;; *) no "the command for $what does not take ../sdk" ;; esac
    if ! eval "$compiler ${command#g++ }" >"$work/log" 2>&1; then
        no "$what does not build from the distribution: $command"
        sed 's/^/  /' "$work/log" | head -20
    fi
}

# The README's resource lines first, then its MinGW lines, one for each
# shipped C++ sample.
mapfile -t resources < <(sed -n 's/^    \(windres .*\)$/\1/p' README.md)
for r in "${resources[@]}"; do
    eval "$windres ${r#windres }" >"$work/log" 2>&1 || { no "the resource line fails: $r"; sed 's/^/  /' "$work/log" | head; }
done
mapfile -t commands < <(readmecommands)
[ ${#commands[@]} -gt 0 ] || no "samples/README.md gives no g++ command"
for sample in *.cpp; do
    built=
    for c in "${commands[@]}"; do
        case " $c " in *" $sample "*) built=$c ;; esac
    done
    if [ -z "$built" ]; then
        no "samples/README.md has no build command for $sample"
        continue
    fi
    build "$sample" "$built"
done
for h in $(grep -ho '#include "[^"]*"' *.cpp | sort -u | sed 's/#include "\(.*\)"/\1/'); do
    [ -f "../sdk/$h" ] || no "a sample includes $h, which sdk/ lacks"
done

# kelpcli: every source of its folder, with its README's one MinGW line.
cd "$work/dist/cli"
mapfile -t commands < <(readmecommands)
if [ ${#commands[@]} != 1 ]; then
    no "cli/README.md gives ${#commands[@]} g++ commands, not one"
else
    build kelpcli "${commands[0]}"
fi
for h in $(grep -ho '#include "[^"]*"' *.cpp *.h | sort -u | sed 's/#include "\(.*\)"/\1/'); do
    [ -f "$h" ] || [ -f "../sdk/$h" ] || no "kelpcli includes $h, which neither cli/ nor sdk/ holds"
done

# The program built here is a working kelpcli, of the compiler's width (the
# loader's, and the registered control's).
if [ -f kelpcli.exe ]; then
    pe=$(od -An -tu4 -j60 -N4 kelpcli.exe | tr -d ' ')
    machine=$(od -An -tx2 -j$((pe + 4)) -N2 kelpcli.exe | tr -d ' ')
    case "$loader:$machine" in
        *wine64:8664 | wine:14c) ;;
        *) no "kelpcli.exe is for machine $machine, which $loader does not start" ;;
    esac
    got=$("$loader" ./kelpcli.exe -V </dev/null | tr -d '\r')
    [ "$got" = "kelpcli $version" ] || no "the built kelpcli says '$got'"
    seq 1 100000 >"$work/in.txt"
    "$loader" ./kelpcli.exe -k "$(winepath -w "$work/in.txt")" </dev/null || no "the built kelpcli failed"
    cmp -s <(gzip -dc "$work/in.txt.gz") "$work/in.txt" || no "the built kelpcli wrote no good gzip file"
fi

# The registration-free sample, beside a copy of the control of its width,
# loads that copy through its manifest, not the registered control.
if [ -f "$work/dist/samples/regfree.exe" ]; then
    bin=bin64
    case "$loader" in *wine64) ;; *) bin=bin32 ;; esac
    cp -r "$work/dist/$bin" "$work/app"
    cp "$work/dist/samples/regfree.exe" "$work/app/"
    seq 1 100000 >"$work/free.txt"
    got=$("$loader" "$work/app/regfree.exe" "$(winepath -w "$work/free.txt")" "$(winepath -w "$work/free.gz")" </dev/null |
          tr -d '\r') || no "the built regfree failed: $got"
    grep -qxF "control: $(winepath -w "$work/app")\kelpgzips150.ocx" <<<"$got" || no "the built regfree did not load the control beside it: $got"
    cmp -s <(gzip -dc "$work/free.gz") "$work/free.txt" || no "the built regfree wrote no good gzip file"
else
    no "regfree.exe was not built"
fi

# What the documents call this release.
cd "$work/dist"
for doc in README.md docs/*.md samples/README.md cli/README.md; do
    { grep -oE '(OCX |KelpGzip |KelpGzip-|KelpGzipSetup-)[0-9]+\.[0-9]+\.[0-9]+' "$doc" || true; } | sort -u |
        while read -r named; do
            [ "${named##*[ -]}" = "$version" ] || echo "$doc names $named"
        done
done >"$work/versions"
[ ! -s "$work/versions" ] || no "documents name another release than $version: $(tr '\n' ';' <"$work/versions")"
grep -qx "## $version" CHANGELOG.md || no "CHANGELOG.md has no entry for $version"

# Every relative link of the kit's documents names a file inside the kit,
# and a link's #fragment a heading of the document it names (as the
# renderers make anchors of headings: lower case, blanks to hyphens,
# punctuation dropped).
[ -f README.md ] || no "the distribution has no README.md of its own"
links=$(python3 - "$work/dist" <<'PY'
import os, re, sys
kit = os.path.realpath(sys.argv[1])
def anchors(path):
    seen, out = {}, set()
    text = re.sub(r"```.*?```", "", open(path, encoding="utf-8").read(), flags=re.S)
    for h in re.findall(r"^#+ +(.*?) *$", text, flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", h.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else "%s-%d" % (slug, n))
    return out
count = 0
for folder, _, files in os.walk(kit):
    for name in files:
        if not name.endswith(".md"):
            continue
        doc = os.path.join(folder, name)
        text = re.sub(r"```.*?```", "", open(doc, encoding="utf-8").read(), flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            count += 1
            path, _, fragment = target.partition("#")
            where = os.path.realpath(os.path.join(folder, path)) if path else doc
            shown = os.path.relpath(doc, kit) + ": " + target
            if not (where == kit or where.startswith(kit + os.sep)) or not os.path.exists(where):
                print("FAILED: %s leads outside the kit or nowhere" % shown)
            elif fragment and (not where.endswith(".md") or fragment not in anchors(where)):
                print("FAILED: %s names no heading there" % shown)
print("links: %d relative links, each inside the kit" % count)
PY
)
echo "$links"
! grep -q '^FAILED' <<<"$links" || fail=1
[ $fail = 0 ] && echo "distribution: every C++ sample and kelpcli built from a copy of it; kelpcli $version runs"
exit $fail
