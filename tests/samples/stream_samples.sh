#!/usr/bin/env bash
# The stream samples as users run them, against the registered control, with
# every gzip stream they write read back by the system's gzip:
# - streams.exe (samples/streams.cpp, built against the SDK header) takes
#   numbers from memory into a gzip file and back, and says what BytesDone
#   counted;
# - the ASP page samples/gzipresponse.asp, run by asphost
#   (tests/samples/asphost.cpp) with Request and Response as streams,
#   answers a body with its gzip, an empty request with 400, and a client
#   that goes away part-way with the write error in the server's log and a
#   response that is the start of the whole one, never committed. Request
#   and Response belong to the page's apartment (then the control calls
#   them on the page's thread only) or are agile (then on the job's).
# usage: stream_samples.sh BINDIR ASPHOST PAGE
set -euo pipefail
bin=$1 asphost=$2 page=$3
source "$(dirname "$(realpath "$0")")/../support/loader.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
no() { echo "FAILED: $*"; fail=1; }
w() { winepath -w "$1"; }

lines=200000
seq 1 $lines >"$work/numbers.txt"
size=$(stat -c %s "$work/numbers.txt")
out=$("$(loaderof "$bin/streams.exe")" "$bin/streams.exe" "$(w "$work/numbers.gz")" $lines </dev/null | tr -d '\r') || no "streams.exe failed: $out"
if [ -f "$work/numbers.gz" ]; then
    gzsize=$(stat -c %s "$work/numbers.gz")
    expected="compressed $size bytes from memory into a gzip file of $gzsize bytes
decompressed $gzsize gzip bytes into $size bytes in memory, the same as the buffer"
    [ "$out" = "$expected" ] || no "streams.exe said '$out', not '$expected'"
    cmp -s <(gzip -dc "$work/numbers.gz") "$work/numbers.txt" || no "streams.exe's gzip file does not hold its buffer"
else
    no "streams.exe wrote no gzip file"
fi
echo "streams.exe: $lines lines from memory into a gzip file and back"

# A body of text and of bytes that do not compress: several of the parallel
# writer's chunks.
{ seq 1 300000; head -c 1000000 /dev/urandom; } >"$work/body"
: >"$work/empty"
# name | request | asphost's options | stream calls on whose thread. The
# client that goes away does so past the first MiB of the response: a stream
# of the page's thread is written a MiB at a time.
cases=(
    "apartment|body||the page's"
    "agile|body|agile|others'"
    "empty|empty||none"
    "gone|body|failafter=1200000|the page's"
    "gone-agile|body|agile failafter=1200000|others'"
)
said() { grep -qxF "$1" "$work/$name.log" || no "$name: the host did not say '$1': $(tr '\n' ';' <"$work/$name.log")"; }
for c in "${cases[@]}"; do
    IFS='|' read -r name request options threads <<<"$c"
    # shellcheck disable=SC2086
    "$(loaderof "$asphost")" "$asphost" "$(w "$page")" "$(w "$work/$request")" "$(w "$work/$name.response")" $options </dev/null 2>&1 |
        tr -d '\r' >"$work/$name.log" || { no "$name: the page failed: $(cat "$work/$name.log")"; continue; }
    said "stream calls: $threads"
    case $name in
    apartment | agile)
        said "status: 200 OK"
        said "content-type: application/octet-stream"
        said "header: Content-Encoding: gzip"
        said "commits: 1"
        ! grep -q '^log:' "$work/$name.log" || no "$name: the page logged $(grep '^log:' "$work/$name.log")"
        cmp -s <(gzip -dc "$work/$name.response") "$work/body" || no "$name: the response is not the body's gzip"
        ;;
    empty)
        said "status: 400 Bad Request"
        ! grep -q '^header:' "$work/$name.log" || no "$name: an empty request got headers"
        [ "$(cat "$work/$name.response")" = "POST the data to compress." ] || no "$name: the response is '$(cat "$work/$name.response")'"
        ;;
    gone*)
        said "log: KelpGzip error 16"
        said "commits: 0"
        n=$(stat -c %s "$work/$name.response")
        [ "$n" -gt 0 ] && [ "$n" -le 1200000 ] || no "$name: $n bytes went to a client that took 1200000"
        cmp -s -n "$n" "$work/$name.response" "$work/apartment.response" || no "$name: the response is not the start of the whole one"
        ! gzip -t "$work/$name.response" 2>/dev/null || no "$name: a cut response reads as a whole gzip stream"
        ;;
    esac
done
[ $fail = 0 ] && echo "gzipresponse.asp: ${#cases[@]} requests answered as the page says, on the threads the stream's apartment allows"
exit $fail
