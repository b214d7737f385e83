#!/usr/bin/env bash
# The distribution as a developer gets it: a copy of its folder, far from
# this source tree, in which every shipped C++ sample is built with the
# MinGW command its samples/README.md gives, with nothing on the include
# path but the copy's sdk folder and the compiler's own headers (and the
# resource compiler's lines before them). The command-line sample so built
# then runs against the registered control, and the registration-free one
# from a copy of the distribution's bin folder, whose control it must load.
# Every version the documents name is the release's.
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

# The README's resource lines first, then its MinGW lines, one for each
# shipped C++ sample.
mapfile -t resources < <(sed -n 's/^    \(windres .*\)$/\1/p' README.md)
for r in "${resources[@]}"; do
    eval "$windres ${r#windres }" >"$work/log" 2>&1 || { no "the resource line fails: $r"; sed 's/^/  /' "$work/log" | head; }
done
mapfile -t commands < <(sed -n 's/^    \(g++ .*\)$/\1/p' README.md)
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
    case "$built" in *-I../sdk*) ;; *) no "the command for $sample does not take ../sdk" ;; esac
    if ! eval "$compiler ${built#g++ }" >"$work/log" 2>&1; then
        no "$sample does not build from the distribution: $built"
        sed 's/^/  /' "$work/log" | head -20
    fi
done
for h in $(grep -ho '#include "[^"]*"' *.cpp | sort -u | sed 's/#include "\(.*\)"/\1/'); do
    [ -f "../sdk/$h" ] || no "a sample includes $h, which sdk/ lacks"
done

# The sample built here is a working kelpcli, of the compiler's width (the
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
if [ -f regfree.exe ]; then
    bin=bin64
    case "$loader" in *wine64) ;; *) bin=bin32 ;; esac
    cp -r "$work/dist/$bin" "$work/app"
    cp regfree.exe "$work/app/"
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
for doc in docs/*.md samples/README.md; do
    { grep -oE '(OCX |KelpGzip |KelpGzip-|KelpGzipSetup-)[0-9]+\.[0-9]+\.[0-9]+' "$doc" || true; } | sort -u |
        while read -r named; do
            [ "${named##*[ -]}" = "$version" ] || echo "$doc names $named"
        done
done >"$work/versions"
[ ! -s "$work/versions" ] || no "documents name another release than $version: $(tr '\n' ';' <"$work/versions")"
grep -qx "## $version" CHANGELOG.md || no "CHANGELOG.md has no entry for $version"
[ $fail = 0 ] && echo "distribution: every C++ sample built from a copy of it; kelpcli $version runs"
exit $fail
