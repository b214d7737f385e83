#!/usr/bin/env bash
# The distribution as a developer gets it: a copy of its folder, far from
# this source tree, in which every shipped C++ sample is built with the
# MinGW command its samples/README.md gives, and kelpcli with the one its
# cli/README.md gives, with nothing on the include path but the copy's sdk
# folder, the program's own folder and the compiler's own headers. The
# kelpcli so built then runs against the registered control.
# Every version the documents name is the release's.
# usage: samples_build_test.sh DISTDIR VERSION COMPILER LOADER
#   COMPILER: the MinGW g++ that stands for "g++"; LOADER: the Wine loader
#   of the compiler's width
set -euo pipefail
dist=$(realpath "$1")
version=$2
compiler=$3
loader=$4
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

# The README's MinGW lines, one for each shipped C++ sample.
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

# What the documents call this release.
cd "$work/dist"
for doc in docs/*.md samples/README.md cli/README.md; do
    { grep -oE '(OCX |KelpGzip |KelpGzip-|KelpGzipSetup-)[0-9]+\.[0-9]+\.[0-9]+' "$doc" || true; } | sort -u |
        while read -r named; do
            [ "${named##*[ -]}" = "$version" ] || echo "$doc names $named"
        done
done >"$work/versions"
[ ! -s "$work/versions" ] || no "documents name another release than $version: $(tr '\n' ';' <"$work/versions")"
grep -qx "## $version" CHANGELOG.md || no "CHANGELOG.md has no entry for $version"
[ $fail = 0 ] && echo "distribution: every C++ sample and kelpcli built from a copy of it; kelpcli $version runs"
exit $fail
