#!/usr/bin/env bash
# kelpcli on pipes, as a shell pipeline runs it: standard input and output
# are pipes (never files the program could go back in), every case runs
# with a 2 MiB limit on any file the program writes, so that a temporary
# copy of a stream fails it, and the data is checked by the system's gzip.
# usage: streams_test.sh BINDIR
set -euo pipefail
bin=$(realpath "$1")
top=$(realpath "$(mktemp -d)")
trap 'rm -rf "$top"' EXIT
cd "$top"
fail=0
# The program's own process: a 64-bit build is started by the 64-bit loader
# (the 32-bit launcher would start it from a process of its own).
pe=$(od -An -tu4 -j60 -N4 "$bin/kelpcli.exe" | tr -d ' ')
launcher=wine
[ "$(od -An -tx2 -j$((pe + 4)) -N2 "$bin/kelpcli.exe" | tr -d ' ')" = 8664 ] && launcher=/usr/lib/wine/wine64
limitk=2048
# kelpcli ARGS..., under the limit, its standard error in err.
kelpcli() { ( ulimit -f $limitk; trap '' XFSZ; exec "$launcher" "$bin/kelpcli.exe" "$@" 2>>err ); }
no() { echo "FAILED [$name]: $*"; sed 's/^/  stderr: /' err 2>/dev/null | head -5; fail=1; }
# The processes of this test (their folder is its own) whose command line,
# as /proc shows it, matches the pattern: "kelpcli.exe -c" and the like.
ours() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/cwd" 2>/dev/null)" = "$top" ] || continue
        case "$({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null) " in *"$1 "*) echo "${p#/proc/}" ;; esac
    done
}

# The corpora: text, data that does not compress, and zeros, each several
# chunks long.
seq 1 1500000 >text
head -c 3000000 /dev/urandom >random
head -c 9000000 /dev/zero >zeros
gzip -c text >text.gz
cat text.gz text.gz >twice.gz
cat text text >twice

# Round trips through pipes: each corpus at each level and thread count,
# compressed by kelpcli and read by gzip, compressed by gzip and read by
# kelpcli, and both ends kelpcli.
for corpus in text random zeros; do
    for options in "-1 --threads 1" "-6" "-9 --threads 3" "-4 --threads 0"; do
        name="round trip: $corpus $options"
        : >err
        st=0
        cat $corpus | kelpcli $options -c | gzip -dc | cmp -s - $corpus || st=$?
        [ $st = 0 ] || no "kelpcli $options -c | gzip -dc differs"
        st=0
        cat $corpus | kelpcli $options | kelpcli -d $options | cmp -s - $corpus || st=$?
        [ $st = 0 ] || no "kelpcli $options | kelpcli -d differs"
        [ ! -s err ] || no "messages"
    done
    name="round trip: gzip's $corpus"
    st=0
    gzip -c $corpus | kelpcli -dc | cmp -s - $corpus || st=$?
    [ $st = 0 ] || no "gzip -c | kelpcli -dc differs"
done

# Each case: name | producer (its output is kelpcli's standard input) |
# kelpcli's arguments | exit status | a line standard error must hold (""
# for none at all) | checks (shell, with kelpcli's standard output in out).
cases=(
"several members are read to the end|cat twice.gz|-dc|0||cmp -s out twice || no not both members"
"-c FILE ... gives a member per file|true|-c text text|0||cmp -s <(gzip -dc out) twice || no not both files"
"-dc FILE streams a file out|true|-dc text.gz|0||cmp -s out text || no bad output"
"-t reads a pipe and writes nothing|cat text.gz|-t|0||[ ! -s out ] || no output written"
"... and finds damage in it|head -c 100000 text.gz|-t|1|kelpcli: stdin: Data error , CRC32 don't match|true"
"a cut stream: exit 1, what it held written|head -c 1000000 text.gz|-dc|1|kelpcli: stdin: Data error , CRC32 don't match|
 [ -s out ] && cmp -s out <(head -c \$(stat -c %s out) text) || no not a prefix of the data"
"a damaged stream: exit 1, the data before the damage written|
 { head -c 900000 text.gz; printf XXXXXXXX; tail -c +900009 text.gz; }|-dc|1|kelpcli: stdin: Data error , CRC32 don't match|
 cmp -s <(head -c 2000000 out) <(head -c 2000000 text) || no the data before the damage not written"
"a wrong CRC after whole data: exit 1, the data written|{ head -c -8 text.gz; printf '\\0\\0\\0\\0'; tail -c 4 text.gz; }|-dc|1|kelpcli: stdin: Data error , CRC32 don't match|
 cmp -s out text || no the data not written"
"a stream cut in its second member's start|{ cat text.gz; printf '\\x1f'; }|-dc|1|kelpcli: stdin: Data error , CRC32 don't match|cmp -s out text || no the first member not written"
"trailing data after the last member is ignored, as by a file job|{ cat text.gz; printf 'trailing'; }|-dc|0||cmp -s out text || no bad output"
"not gzip: nothing written|echo plain text|-dc|1|kelpcli: stdin: Invalid gzip file|[ ! -s out ] || no output written"
"an empty stream compresses to one empty member|true|-c|0||[ \"\$(stat -c %s out)\" = 20 ] && gzip -t out || no not one empty member"
"... and is no gzip data|true|-dc|1|kelpcli: stdin: Invalid gzip file|true"
"-l reads a pipe through, and lists it as gzip -l|cat twice.gz|-l|0||cmp -s out <(gzip -l <twice.gz) || no not as gzip: \$(gzip -l <twice.gz)"
"a stream's header holds no name and no time|cat text|-c|0||[ \"\$(od -An -tx1 -j3 -N5 out | tr -d ' ')\" = 0000000000 ] || no name or time stored"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name producer args want line checks <<<"$(tr '\n' ' ' <<<"$c")"
    : >err
    set +e
    eval "$producer" | kelpcli $args | cat >out
    got=${PIPESTATUS[1]}
    set -e
    [ "$got" = "$want" ] || no "exit status $got, wanted $want"
    if [ -z "$line" ]; then
        [ ! -s err ] || no "unexpected standard error"
    else
        grep -qxF -- "$line" err || no "standard error lacks: $line"
    fi
    eval "$checks"
done

# A file as standard input has its time in the header, as gzip gives it.
name="a file as standard input"
touch -d @1622548800 text
: >err
kelpcli -c <text | cat >out
cmp -s <(head -c 8 out) <(gzip -c <text | head -c 8) || no "header differs from gzip's"
# ... and is read from where it stands, as gzip reads it.
name="a file as standard input, partly read before"
: >err
{ dd bs=1000 count=1 of=/dev/null 2>/dev/null; kelpcli -c; } <text | cat >out
cmp -s <(gzip -dc out) <(tail -c +1001 text) || no "not the rest of the file"
[ ! -s err ] || no "messages"

# Output appears while the producer still writes: the producer gives a few
# chunks' worth, then waits (at most 30 s) for the output before it ends.
for direction in compress decompress; do
    name="output before the input ends: $direction"
    rm -f out seen
    : >err
    if [ $direction = compress ]; then data=text args=-c; else data=text.gz args=-dc; fi
    { head -c 1500000 $data
      for _ in $(seq 1 300); do [ -s out ] && { : >seen; break; }; sleep 0.1; done
      tail -c +1500001 $data; } | kelpcli $args | cat >out || no "exit status $?"
    [ -e seen ] || no "no output until the input ended"
    [ $direction = decompress ] || cmp -s <(gzip -dc out) text || no "bad output"
    [ $direction = compress ] || cmp -s out text || no "bad output"
done

# A reader that goes early: the job ends with status 1 and one message, and
# no later file is tried.
for args in "-c" "-dc text.gz" "-c text text text"; do
    name="the reader goes: kelpcli $args"
    : >err
    statuses=$( { cat text text; } | kelpcli $args | head -c 1000 >/dev/null; echo "${PIPESTATUS[1]}")
    [ "$statuses" = 1 ] || no "exit status $statuses, wanted 1"
    [ "$(wc -l <err)" -le 1 ] || no "$(wc -l <err) messages"
done

# Ctrl+C while the job waits on a pipe whose writer has gone quiet: the
# cancel is seen at the next block the input delivers, and a run whose input
# delivers none still ends, with status 1, within a few seconds.
name="Ctrl+C on a quiet pipe"
: >err
rm -f quiet
mkfifo quiet
{ head -c 3000000 text; exec sleep 30; } >quiet 2>/dev/null &
producer=$!
{ got=0; "$launcher" "$bin/kelpcli.exe" -c <quiet 2>err || got=$?; echo $got >status; } | cat >out &
for _ in $(seq 1 300); do [ -s out ] && break; sleep 0.1; done
started=$(date +%s)
for p in $(ours "kelpcli.exe -c"); do kill -INT "$p" 2>/dev/null || true; done
wait $! || true
kill $producer 2>/dev/null || true
wait $producer 2>/dev/null || true
[ $(( $(date +%s) - started )) -lt 15 ] || no "Ctrl+C took $(( $(date +%s) - started )) s"
[ "$(cat status)" = 1 ] || no "exit status $(cat status), wanted 1"
grep -qxF "kelpcli: stdin: interrupted" err || no "no message"
[ -s out ] || no "nothing written before Ctrl+C"

# Several GiB through two kelpcli with flat memory: the most either process
# ever had resident (its VmHWM, read from /proc while it runs) stays within a
# bound far below the stream's length. A repeated pattern keeps it quick.
name="3 GiB through pipes"
: >err
size=$((3 << 30))
head -c $size /dev/zero | kelpcli -c | kelpcli -dc | wc -c >count &
pipeline=$!
declare -A peak=()
while kill -0 $pipeline 2>/dev/null; do
    for r in c dc; do
        for p in $(ours "kelpcli.exe -$r"); do
            h=$(awk '/^VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null) || continue
            [ -n "$h" ] && [ "$h" -gt "${peak[$r]:-0}" ] && peak[$r]=$h
        done
    done
    sleep 0.2
done
wait $pipeline || true
[ "$(cat count)" = $size ] || no "$(cat count) bytes came through, not $size"
for r in c dc; do
    [ -n "${peak[$r]:-}" ] || no "kelpcli -$r not seen running"
    [ "${peak[$r]:-0}" -lt $((160 << 10)) ] || no "kelpcli -$r had ${peak[$r]} KiB resident"
done
[ ! -s err ] || no "messages"
echo "3 GiB: at most ${peak[c]:-?} KiB (kelpcli -c) and ${peak[dc]:-?} KiB (kelpcli -dc) resident"

[ $fail = 0 ] && echo "kelpcli on pipes: round trips, ${#cases[@]} cases, output before the end, early readers, Ctrl+C and 3 GiB passed"
exit $fail
