#!/usr/bin/env bash
# The command-line tool as a gzip user runs it: every case that could
# destroy a file or mislead, each in a fresh folder, with the outputs read by
# the system's gzip and the messages read from standard error.
# usage: cli_test.sh BINDIR
set -euo pipefail
bin=$(realpath "$1")
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail=0
n=0
kelpcli() { wine "$bin/kelpcli.exe" "$@"; }
no() { echo "FAILED [$name]: $*"; sed 's/^/  stderr: /' err; sed 's/^/  stdout: /' out; fail=1; }

# Each case: name | set-up (run in the case's folder) | arguments | exit
# status | a line standard error must hold ("" for none at all) | checks
# (shell, run in the folder afterwards; "no" reports a failure). Only the
# checks may hold a "|" of their own.
cases=(
"compress removes the input only after success|seq 1 50000 >a.txt; cp a.txt a.ref|a.txt|0||
 [ ! -e a.txt ] || no input kept; cmp -s <(gzip -dc a.txt.gz) a.ref || no bad output"
"-k keeps the input|seq 1 50000 >a.txt|-k a.txt|0||
 [ -e a.txt ] || no input removed; cmp -s <(gzip -dc a.txt.gz) a.txt || no bad output"
"an existing output is not overwritten|seq 1 50000 >a.txt; echo keep >a.txt.gz|a.txt|2|kelpcli: a.txt.gz already exists; not overwritten|
 [ \"\$(cat a.txt.gz)\" = keep ] || no output changed; [ -e a.txt ] || no input removed"
"... nor by -d|seq 1 50000 >a.txt; gzip -c a.txt >a.txt.gz; echo keep >a.txt|-d a.txt.gz|2|kelpcli: a.txt already exists; not overwritten|
 [ \"\$(cat a.txt)\" = keep ] || no output changed; [ -e a.txt.gz ] || no input removed"
"... nor with -q, which still says so|echo x >a.txt; echo keep >a.txt.gz|-q a.txt|2|kelpcli: a.txt.gz already exists; not overwritten|
 [ \"\$(cat a.txt.gz)\" = keep ] || no output changed"
"-f overwrites|seq 1 50000 >a.txt; cp a.txt a.ref; echo old >a.txt.gz|-f a.txt|0||
 cmp -s <(gzip -dc a.txt.gz) a.ref || no not overwritten; [ ! -e a.txt ] || no input kept"
"-d reads gzip's file and removes it|seq 1 50000 >a.ref; gzip -c a.ref >a.gz|-d a.gz|0||
 cmp -s a a.ref || no bad output; [ ! -e a.gz ] || no input kept"
"-9 is the level, not a file|seq 1 50000 >a.txt|-9 a.txt|0||
 [ \"\$(od -An -tu1 -j8 -N1 a.txt.gz | tr -d ' ')\" = 2 ] || no not level 9; gzip -t a.txt.gz || no bad output"
"--fast is level 1|seq 1 50000 >a.txt|--fast a.txt|0||
 [ \"\$(od -An -tu1 -j8 -N1 a.txt.gz | tr -d ' ')\" = 4 ] || no not level 1"
"a bad option touches nothing|echo x >a.txt|-l 3 a.txt|1|Try 'kelpcli --help' for more information.|
 [ -e a.txt ] && [ ! -e a.txt.gz ] && [ ! -e 3.gz ] || no files touched"
"an unknown long option|echo x >a.txt|--bogus a.txt|1|kelpcli: unrecognized option '--bogus'|[ ! -e a.txt.gz ] || no compressed"
"a bad thread count|echo x >a.txt|--threads x a.txt|1|kelpcli: invalid number of threads 'x'|[ ! -e a.txt.gz ] || no compressed"
"-- ends the options|echo x >-k|-- -k|0||[ -e -k.gz ] && [ ! -e -k ] || no '-k not compressed'"
"help and version are not files||--help|0||grep -q '^Usage: kelpcli' out || no no usage; [ \"\$(ls | tr '\n' ' ')\" = 'err out ' ] || no files made"
"-V||-V|0||grep -q '^kelpcli 1.5.0' out || no no version"
"/? is help||/?|0||grep -q '^Usage: kelpcli' out || no no usage"
"no file given||-k|1|kelpcli: no file given (standard input is not supported)|true"
"a .gz file is not compressed again|echo x >a.gz|a.gz|2|kelpcli: a.gz already has .gz suffix -- unchanged|
 [ \"\$(cat a.gz)\" = x ] && [ ! -e a.gz.gz ] || no changed"
"-d skips another suffix|echo x >a.txt|-d a.txt|2|kelpcli: a.txt: unknown suffix -- ignored|[ -e a.txt ] || no removed"
"a damaged file is an error that keeps it and leaves no output|seq 1 50000 >a.src; gzip -c a.src >a.gz; rm a.src; printf XXXX >x; dd if=x of=a.gz bs=1 seek=2000 conv=notrunc 2>/dev/null; rm x|-d a.gz|1|kelpcli: a.gz: Data error , CRC32 don't match|
 [ -e a.gz ] || no input removed; [ ! -e a ] || no damaged output left"
"not gzip at all|echo plain >a.gz|-d a.gz|1|kelpcli: a.gz: Invalid gzip file|[ -e a.gz ] && [ ! -e a ] || no files wrong"
"a missing file is named|echo x >b|nothere b|1|kelpcli: nothere: No such file or directory|
 [ -e b.gz ] && [ ! -e b ] || no other file not done"
"one failure does not stop the others; the worst status wins|echo x >a; echo y >c; echo z >b.gz|a b c|1|kelpcli: b: No such file or directory|
 [ -e a.gz ] && [ -e c.gz ] || no others not done"
"a warning alone gives 2|echo x >a; echo z >b.gz|a b.gz|2|kelpcli: b.gz already has .gz suffix -- unchanged|[ -e a.gz ] || no a not done"
"-t tests and changes nothing|seq 1 50000 >a.src; gzip -c a.src >a.gz; rm a.src; echo plain >b.gz; cp a.gz a.ref|-t -v a.gz b.gz|1|kelpcli: b.gz: Invalid gzip file|
 cmp -s a.gz a.ref && [ -e b.gz ] || no changed; [ \"\$(ls | sort | tr '\n' ' ')\" = 'a.gz a.ref b.gz err out ' ] || no files made; grep -q \"\$(printf 'a.gz:\\t OK')\" err || no no OK"
"-v says what it did|seq 1 50000 >a.txt|-v a.txt|0|a.txt:|grep -q ' -- replaced with a.txt.gz$' err || no no summary"
"no progress bar in a redirected log|seq 1 300000 >a.txt|a.txt|0||! grep -q \$'\\r' err || no carriage return in the log"
"a file name outside ASCII|echo x >café.txt|café.txt|0||[ -e café.txt.gz ] && [ ! -e café.txt ] || no not compressed"
"--roundtrip keeps the input|seq 1 50000 >a.txt|--roundtrip -9 a.txt|0||grep -q 'round trip: identical' out || no not identical; [ -e a.txt ] || no removed"
)

for c in "${cases[@]}"; do
    IFS='|' read -r name setup args want line checks <<<"$(tr '\n' ' ' <<<"$c")"
    n=$((n + 1))
    dir="$top/$n"
    mkdir "$dir"
    (
        cd "$dir"
        eval "$setup"
        got=0
        eval "kelpcli $args" </dev/null >"$top/out" 2>"$top/err" || got=$?
        mv "$top/out" "$top/err" .
        [ "$got" = "$want" ] || no "exit status $got, wanted $want"
        if [ -z "$line" ]; then
            [ ! -s err ] || no "unexpected standard error"
        else
            grep -qxF -- "$line" err || grep -q -- "^$line" err || no "standard error lacks: $line"
            ! grep -qF -- "$line" out || no "a message went to standard output"
        fi
        eval "$checks"
        exit $fail
    ) || fail=1
done

# --threads sets the control's Threads by name. A control without that
# property refuses the option clearly and touches no file; one with it takes
# a valid count and refuses one out of range with the control's own error.
name="--threads"
dir="$top/threads"
mkdir "$dir"
cd "$dir"
seq 1 50000 >a.txt
got=0
kelpcli --threads 2 -k a.txt </dev/null >out 2>err || got=$?
if grep -q "has no Threads property" err; then
    [ "$got" = 1 ] && [ ! -e a.txt.gz ] || no "a control without Threads: status $got, or a file was written"
else
    [ "$got" = 0 ] && cmp -s <(gzip -dc a.txt.gz) a.txt || no "--threads 2: status $got, or no good output"
    rm -f a.txt.gz
    got=0
    kelpcli --threads 65 -k a.txt </dev/null >out 2>err || got=$?
    [ "$got" = 1 ] && [ ! -e a.txt.gz ] || no "--threads 65: status $got, or a file was written"
    grep -q "^kelpcli: --threads 65: ." err || no "--threads 65: no message"
fi
cd "$top"

# Ctrl+C in the middle of a job: the console's handler thread cancels it; the
# input stays, the partial output goes, and the status is not 0. The job is
# large enough to be running when the key arrives.
name="Ctrl+C"
dir="$top/ctrlc"
mkdir "$dir"
cd "$dir"
seq 1 7000000 >s.txt
cp s.txt s.ref
# The signal must reach kelpcli's own process: the 32-bit launcher would run
# a 64-bit program as the child of a 32-bit start.exe, so a 64-bit build is
# started by the 64-bit loader.
pe=$(od -An -tu4 -j60 -N4 "$bin/kelpcli.exe" | tr -d ' ')
launcher=wine
[ "$(od -An -tx2 -j$((pe + 4)) -N2 "$bin/kelpcli.exe" | tr -d ' ')" = 8664 ] && launcher=/usr/lib/wine/wine64
"$launcher" "$bin/kelpcli.exe" -9 s.txt </dev/null >out 2>err &
pid=$!
for _ in $(seq 1 400); do [ -s s.txt.gz ] && break; sleep 0.025; done
kill -INT $pid
got=0
wait $pid || got=$?
[ "$got" = 1 ] || no "exit status $got, wanted 1"
cmp -s s.txt s.ref || no "input not kept"
[ ! -e s.txt.gz ] || no "partial output left"
grep -qxF "kelpcli: s.txt: interrupted; partial output removed" err || no "no message"
cd "$top"

[ $fail = 0 ] && echo "command-line tool: $n cases, --threads and Ctrl+C passed"
exit $fail
