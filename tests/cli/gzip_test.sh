#!/usr/bin/env bash
# The command-line tool as a gzip user runs it: every case that could
# destroy a file or mislead, each in a fresh folder, with the outputs read by
# the system's gzip and the messages read from standard error. Where gzip's
# behaviour is the reference, the case runs gzip on a twin of its folder too
# and the two must agree.
# usage: gzip_test.sh BINDIR VERSION
set -euo pipefail
bin=$(realpath "$1")
source "$(dirname "$(realpath "$0")")/../support/loader.sh"
version=$2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail=0
n=0
cli_loader=$(loaderof "$bin/kelpcli.exe")
kelpcli() { "$cli_loader" "$bin/kelpcli.exe" "$@"; }
no() {
    echo "FAILED [$name]: $*"
    [ ! -e err ] || sed 's/^/  stderr: /' err
    [ ! -e out ] || head -20 out | sed 's/^/  stdout: /'
    fail=1
}
# Globs sort as the names compare on Windows (lower-case names only), and
# the listings of both tools show times in one zone.
export LC_COLLATE=C TZ=UTC
# A gzip file of the numbers 1 to N: gz N FILE.
gz() { seq 1 "$1" | gzip >"$2"; }
win() { winepath -w "$1" 2>/dev/null; }
# gzip -v's ratio for a gzip file of PLAIN bytes: its deflate data's (the
# header and trailer left out), in tenths cut toward zero: deflateratio FILE PLAIN.
deflateratio() {
    python3 -c 'import sys
d = open(sys.argv[1], "rb").read(); plain = int(sys.argv[2]); f = d[3]; i = 10
if f & 4: i += 2 + d[10] + 256 * d[11]
if f & 8: i = d.index(0, i) + 1
if f & 16: i = d.index(0, i) + 1
if f & 2: i += 2
num = plain - (len(d) - i - 8); r = abs(1000 * num) // plain
print(("-" if num < 0 else " ") + "%2d.%d%%" % (r // 10, r % 10))' "$1" "$2"
}
# What a gzip file holds, or the file itself: gzip's output and ours differ
# in their bytes, not in what they decompress to.
contents() { if [ "$(od -An -tx1 -N2 "$1" | tr -d ' ')" = 1f8b ]; then gzip -dc "$1" 2>/dev/null; else cat "$1"; fi; }
# Each case: name | set-up (run in the case's folder; a file "stdin" made
# there is the standard input, and "limit=K" bounds the size of any file the
# program writes to K KiB, a full disk for the temporary folder) | arguments
# (unquoted * and ? reach the program unexpanded, as from cmd.exe; "cmd ..."
# runs the line from a batch file under cmd, with its quotes) | exit status,
# or "=" for gzip's, whose files and standard output must then match ours |
# a line standard error must hold ("" for none at all) | checks (shell, run
# in the folder afterwards; "no" reports a failure). Only the checks may hold
# a "|" of their own.
cases=(
"compress removes the input only after success|seq 1 50000 >a.txt; cp a.txt a.ref|a.txt|=||
 [ ! -e a.txt ] || no input kept; cmp -s <(gzip -dc a.txt.gz) a.ref || no bad output"
"-k keeps the input|seq 1 50000 >a.txt|-k a.txt|=||
 [ -e a.txt ] || no input removed; cmp -s <(gzip -dc a.txt.gz) a.txt || no bad output"
"an existing output is not overwritten|seq 1 50000 >a.txt; echo keep >a.txt.gz|a.txt|=|kelpcli: a.txt.gz already exists;"$'\t'"not overwritten|
 [ \"\$(cat a.txt.gz)\" = keep ] || no output changed; [ -e a.txt ] || no input removed"
"... nor a folder of that name|echo x >a.txt; mkdir a.txt.gz|a.txt|=|kelpcli: a.txt.gz already exists;"$'\t'"not overwritten|[ -e a.txt ] || no input removed"
"... nor by -d|seq 1 50000 >a.txt; gzip -c a.txt >a.txt.gz; echo keep >a.txt|-d a.txt.gz|=|kelpcli: a.txt already exists;"$'\t'"not overwritten|
 [ \"\$(cat a.txt)\" = keep ] || no output changed; [ -e a.txt.gz ] || no input removed"
"... nor with -q, which still says so|echo x >a.txt; echo keep >a.txt.gz|-q a.txt|=|kelpcli: a.txt.gz already exists;"$'\t'"not overwritten|
 [ \"\$(cat a.txt.gz)\" = keep ] || no output changed"
"-f overwrites|seq 1 50000 >a.txt; cp a.txt a.ref; echo old >a.txt.gz|-f a.txt|=||
 cmp -s <(gzip -dc a.txt.gz) a.ref || no not overwritten; [ ! -e a.txt ] || no input kept"
"-f replaces a read-only output|seq 1 50000 >a.txt; cp a.txt a.ref; echo old >a.txt.gz; chmod a-w a.txt.gz|-f a.txt|=||
 cmp -s <(gzip -dc a.txt.gz) a.ref || no not overwritten"
"... and -df one|seq 1 50000 >a.ref; gzip -c a.ref >a.gz; echo old >a; chmod a-w a|-df a.gz|=||cmp -s a a.ref || no not overwritten"
"a read-only output without -f stays|echo x >a.txt; echo old >a.txt.gz; chmod a-w a.txt.gz|a.txt|=|kelpcli: a.txt.gz already exists;"$'\t'"not overwritten|
 [ \"\$(cat a.txt.gz)\" = old ] || no output changed"
"a failure about the output names the output|echo x >a.txt; mkdir a.txt.gz|-f a.txt|1|kelpcli: a.txt.gz: The output file or path is invalid|
 [ -e a.txt ] || no input removed"
"-d reads gzip's file and removes it|seq 1 50000 >a.ref; gzip -c a.ref >a.gz|-d a.gz|=||
 cmp -s a a.ref || no bad output; [ ! -e a.gz ] || no input kept"
"-d finds NAME.gz for NAME|seq 1 5000 >a.ref; gzip -c a.ref >a.gz|-d a|=||cmp -s a a.ref || no bad output"
"... and NAME.z|gz 5000 b.z; gz 50 c.gz|-dk b|=||[ -e b ] || no not found"
"-t finds NAME.gz|gz 50 c.gz|-t c|=||true"
"-l finds NAME.gz|gz 50 c.gz|-l c|=||true"
"the suffixes gzip knows|for f in a.tgz b.taz c-gz d.z e-z f_z; do gz 300 \$f; done|-d a.tgz b.taz c-gz d.z e-z f_z|=||
 [ -e a.tar ] && [ -e b.tar ] && [ -e c ] || no wrong names"
"... whatever their case, as Windows compares names|gz 300 a.GZ; gz 30 b.TGZ|-d a.GZ b.TGZ|0||[ -e a ] && [ -e b.tar ] || no not decompressed"
"a file with a known suffix is left as it is, status 0|echo x >a.gz; echo y >b.tgz; echo z >c-gz|a.gz b.tgz c-gz|=|kelpcli: b.tgz already has .tgz suffix -- unchanged|
 [ \"\$(cat a.gz)\" = x ] && [ ! -e a.gz.gz ] && [ ! -e b.tgz.gz ] || no changed"
"... and -q says nothing|echo x >a.gz|-q a.gz|=||true"
"-f compresses it again|echo x >a.gz|-f a.gz|=||[ \"\$(gzip -dc a.gz.gz)\" = x ] || no not a.gz.gz"
"-d skips another suffix with a warning|echo x >a.txt|-d a.txt|=|kelpcli: a.txt: unknown suffix -- ignored|[ -e a.txt ] || no removed"
"... silent with -q, status 0|echo x >a.txt|-dq a.txt|=||true"
"a warning alone gives 2|echo x >a.txt; gz 50 b.gz|-d a.txt b.gz|=|kelpcli: a.txt: unknown suffix -- ignored|[ -e b ] || no b not done"
"-S SUF compresses to SUF|seq 1 500 >a; seq 1 500 >b|-S .kz a -S_k b|=||[ -e b_k ] && [ ! -e a.kz ] || no not b_k"
"--suffix SUF, and -d finds NAME.SUF|gz 500 a.kz|-d --suffix .kz a|=||[ -e a ] || no not found"
"-S with an empty suffix is refused|echo x >a|-S '' a|=|kelpcli: invalid suffix ''|[ -e a ] || no touched"
"-r compresses a tree|mkdir -p d/e d/f; seq 1 100 >d/a; seq 1 200 >d/e/b; echo x >d/c.gz; seq 1 9 >d/f/g|-r d|=||
 [ -e d/e/b.gz ] && [ -e d/f/g.gz ] || no not recursed"
"-dr decompresses a tree and skips the rest quietly|mkdir -p d/e; gz 100 d/a.gz; gz 200 d/e/b.gz; echo x >d/c|-dr d|=||
 [ -e d/e/b ] && [ -e d/c ] || no not recursed"
"-tr tests the files with a suffix|mkdir -p d/e; gz 100 d/e/a.gz; echo x >d/c; echo y >d/b.gz|-tr d|=|kelpcli: d\\b.gz: Invalid gzip file|true"
"without -r a folder is a warning|mkdir d; echo x >d/a|d|=|kelpcli: d is a directory -- ignored|[ ! -e d/a.gz ] || no recursed"
"-9 is the level, not a file|seq 1 50000 >a.txt|-9 a.txt|0||
 [ \"\$(od -An -tu1 -j8 -N1 a.txt.gz | tr -d ' ')\" = 2 ] || no not level 9; gzip -t a.txt.gz || no bad output"
"--fast is level 1|seq 1 50000 >a.txt|--fast a.txt|0||
 [ \"\$(od -An -tu1 -j8 -N1 a.txt.gz | tr -d ' ')\" = 4 ] || no not level 1"
"a bad option touches nothing|echo x >a.txt|-j 3 a.txt|=|Try 'kelpcli --help' for more information.|
 [ -e a.txt ] && [ ! -e a.txt.gz ] && [ ! -e 3.gz ] || no files touched"
"an unknown long option|echo x >a.txt|--bogus a.txt|=|kelpcli: unrecognized option '--bogus'|[ ! -e a.txt.gz ] || no compressed"
"a bad thread count|echo x >a.txt|--threads x a.txt|1|kelpcli: invalid number of threads 'x'|[ ! -e a.txt.gz ] || no compressed"
"-- ends the options|echo x >-k|-- -k|=||[ -e -k.gz ] && [ ! -e -k ] || no '-k not compressed'"
"help and version are not files||--help|0||grep -q '^Usage: kelpcli' out || no no usage; [ \"\$(ls | tr '\n' ' ')\" = 'err out ' ] || no files made"
"-V||-V|0||grep -qx \"kelpcli \$version\" out || no no version \$version"
"/? is help||/?|0||grep -q '^Usage: kelpcli' out || no no usage"
"wildcards are expanded, in name order|echo 1 >b.txt; echo 2 >a.txt; echo 3 >c.dat; echo 4 >ab.txt|-v *.txt|=|a.txt:|
 [ \"\$(grep -o '^[a-z]*.txt' err | tr '\n' ' ')\" = 'a.txt ab.txt b.txt ' ] || no not in order; [ -e c.dat ] || no c.dat done"
"? is one character|echo 1 >a1; echo 2 >a22|a?|=||[ -e a1.gz ] && [ -e a22 ] || no wrong match"
"*.* also matches a name without a dot|echo 1 >a; echo 2 >b.txt|*.*|0||[ -e a.gz ] && [ -e b.txt.gz ] || no not all"
"a pattern with no match is a missing file|echo x >a.txt|*.zip a.txt|=|kelpcli: *.zip: No such file or directory|[ -e a.txt.gz ] || no other file not done"
"a wildcard in a folder's name is not expanded|mkdir d1; echo x >d1/a|d*/a|1|kelpcli: d*/a: No such file or directory|[ -e d1/a ] || no expanded"
"quoting keeps a name literal|echo x >a.txt|cmd \"*.txt\" a*.txt|1|kelpcli: *.txt: No such file or directory|[ -e a.txt.gz ] || no unquoted one not done"
"quoting keeps blanks|echo x >'a b.txt'|cmd -k \"a b.txt\"|0||[ -e 'a b.txt.gz' ] || no not done"
"no file: standard input to standard output|seq 1 1000000 >stdin||=||cmp -s <(gzip -dc out) stdin || no bad output"
"- is standard input, among files|seq 1 1000 >a; seq 1 1000000 >stdin; seq 1 10 >b|-c a - b|=||
 cmp -s <(gzip -dc out) <(cat a stdin b) || no bad output; [ -e a ] && [ ! -e a.gz ] || no input touched"
"-c writes standard output and keeps the input|seq 1 50000 >a; seq 1 20 >b|-c a b|=||
 cmp -s <(gzip -dc out) <(cat a b) || no bad output; [ -e a ] && [ -e b ] && [ ! -e a.gz ] || no files touched"
"-c does not mind a suffix|echo x >a.gz|-c a.gz|=||[ \"\$(gzip -dc out)\" = x ] || no not compressed"
"-dc decompresses to standard output|seq 1 1000000 >a.ref; gzip -c a.ref >a.gz|-dc a.gz|=||
 cmp -s out a.ref || no bad output; [ -e a.gz ] && [ ! -e a ] || no files touched"
"-d reads standard input|gz 1000000 stdin|-d|=||cmp -s out <(gzip -dc stdin) || no bad output"
"-dc of damaged data writes what came before the damage, as gzip|seq 1 50000 >a.ref; gzip -c a.ref >a.gz; printf XXXX >x; dd if=x of=a.gz bs=1 seek=20000 conv=notrunc 2>/dev/null; rm x|-dc a.gz|1|kelpcli: a.gz: Data error , CRC32 don't match|
 cmp -s <(head -c 20000 out) <(head -c 20000 a.ref) || no the data before the damage not written"
"-t writes nothing, even with a full temporary folder|gz 1000000 a.gz; limit=4096|-t a.gz|=||true"
"-l lists as gzip -l|gz 50000 a.gz; seq 1 99 >bcdefghijklmn; gzip bcdefghijklmn; seq 1 100 >c; gzip -c c >c.tgz; gz 0 e-gz|-l a.gz bcdefghijklmn.gz c.tgz e-gz|=||true"
"... with -v|gz 50000 a.gz; seq 1 99 >b; gzip b; touch -d '2024-02-03 04:05' b.gz|-lv a.gz b.gz|=||true"
"... of its own files|seq 1 50000 >a; seq 1 10 >b|-k a b; touch -d '2024-02-03 04:05' a.gz; kelpcli -lv a.gz b.gz|0||
 [ \"\$(cat out)\" = \"\$(gzip -lv a.gz b.gz)\" ] || no not as gzip: \$(gzip -lv a.gz b.gz)"
"... with -q, no heading|gz 99 a.gz; gz 9 b.gz|-lq a.gz b.gz|=||true"
"... of standard input|gz 500 stdin|-l|=||true"
"... of something else|echo plain >a.gz; gz 9 b.gz|-l a.gz b.gz|=|kelpcli: a.gz: Invalid gzip file|true"
"a damaged file is an error that keeps it and leaves no output|seq 1 50000 >a.src; gzip -c a.src >a.gz; rm a.src; printf XXXX >x; dd if=x of=a.gz bs=1 seek=2000 conv=notrunc 2>/dev/null; rm x|-d a.gz|1|kelpcli: a.gz: Data error , CRC32 don't match|
 [ -e a.gz ] || no input removed; [ ! -e a ] || no damaged output left"
"not gzip at all|echo plain >a.gz|-d a.gz|=|kelpcli: a.gz: Invalid gzip file|[ -e a.gz ] && [ ! -e a ] || no files wrong"
"a missing file is named|echo x >b|nothere b|=|kelpcli: nothere: No such file or directory|
 [ -e b.gz ] && [ ! -e b ] || no other file not done"
"one failure does not stop the others; the worst status wins|echo x >a; echo y >c; echo z >b.gz|a b c|=|kelpcli: b: No such file or directory|
 [ -e a.gz ] && [ -e c.gz ] || no others not done"
"-t tests and changes nothing|seq 1 50000 >a.src; gzip -c a.src >a.gz; rm a.src; echo plain >b.gz; cp a.gz a.ref|-t -v a.gz b.gz|1|kelpcli: b.gz: Invalid gzip file|
 cmp -s a.gz a.ref && [ -e b.gz ] || no changed; [ \"\$(ls | sort | tr '\n' ' ')\" = 'a.gz a.ref b.gz err out ' ] || no files made; grep -q \"\$(printf 'a.gz:\\t OK')\" err || no no OK"
"-v says what it did|seq 1 50000 >a.txt|-v a.txt|0|a.txt:|grep -q ' -- replaced with a.txt.gz$' err || no no summary"
"... its ratio the deflate data's, as gzip's|head -c 55 /dev/zero >a|-v a|0|a:|
 [ \"\$(tr -d '\\r' <err | cut -f2 | cut -c1-6)\" = \"\$(deflateratio a.gz 55)\" ] || no ratio not \$(deflateratio a.gz 55)"
"... -dcv's, gzip's line for gzip's file on standard output|seq 1 50000 >a.txt; gzip -9 a.txt|-dcv a.txt.gz|=|a.txt.gz:|
 cmp -s <(tr -d '\\r' <err) \"\$top/\$n.gzip/err\" || no not gzip\\'s: \$(cat \"\$top/\$n.gzip/err\")"
"... and -cv's, of what went to standard output|seq 1 50000 >verbose.txt|-cv verbose.txt|0|verbose.txt:|
 [ \"\$(tr -d '\\r' <err | cut -f2)\" = \"\$(deflateratio out 288894) -- replaced with stdout\" ] || no not \$(deflateratio out 288894)"
"... and -dv's too, gzip's line for gzip's file|seq 1 50000 >a.txt; gzip -9 a.txt|-dv a.txt.gz|=|a.txt.gz:|
 cmp -s <(tr -d '\\r' <err) \"\$top/\$n.gzip/err\" || no not gzip\\'s: \$(cat \"\$top/\$n.gzip/err\")"
"no progress bar in a redirected log|seq 1 300000 >a.txt|a.txt|0||! grep -q \$'\\r' err || no carriage return in the log"
"a file name outside ASCII|echo x >café.txt|café.txt|=||[ -e café.txt.gz ] && [ ! -e café.txt ] || no not compressed"
"compression stores the name and time as gzip does|seq 1 5000 >a.txt; touch -d @1622548800 a.txt|-k a.txt|=||
 cmp -s <(head -c 9 a.txt.gz) <(gzip -c a.txt | head -c 9) || no flags or time differ from gzip;
 cmp -s <(tail -c +11 a.txt.gz | head -c 6) <(gzip -c a.txt | tail -c +11 | head -c 6) || no name differs from gzip"
"... also with -c, the name without its folder|mkdir d; seq 1 500 >d/b; touch -d @1622548800 d/b|-c d/b|=||
 cmp -s <(head -c 9 out) <(gzip -c d/b | head -c 9) && cmp -s <(tail -c +11 out | head -c 2) <(gzip -c d/b | tail -c +11 | head -c 2) ||
 no header differs from gzip"
"-n stores neither, as gzip -n|seq 1 5000 >a.txt; touch -d @1622548800 a.txt|-kn a.txt|=||
 cmp -s <(head -c 9 a.txt.gz) <(gzip -cn a.txt | head -c 9) || no header differs from gzip"
"standard input has no name to store|seq 1 500 >stdin|-c|0||[ \"\$(od -An -tx1 -j3 -N1 out)\" = ' 00' ] || no a name stored"
"-dN restores the stored name and time|seq 1 5000 >a.txt; touch -d @1622548800 a.txt; gzip -c a.txt >b.gz; rm a.txt|-dN b.gz|=||
 [ \"\$(stat -c %Y a.txt)\" = 1622548800 ] || no time not restored"
"... of our own files too|seq 1 5000 >a.txt; touch -d @1622548800 a.txt; wine \"\$bin/kelpcli.exe\" -c a.txt >b.gz; rm a.txt|-dN b.gz|=||
 [ \"\$(stat -c %Y a.txt)\" = 1622548800 ] || no time not restored"
"-d without -N names the output after the file|seq 1 5000 >a.txt; gzip -c a.txt >b.gz; rm a.txt|-d b.gz|=||[ -e b ] || no not b"
"-dN takes only the last part of a stored path|printf '\x1f\x8b\x08\x08\0\0\0\0\0\x03../up.txt\0' >x.gz; printf hello >h; gzip -n h; tail -c +11 h.gz >>x.gz; rm h.gz|-dN x.gz|=||
 [ \"\$(cat up.txt)\" = hello ] && [ ! -e ../up.txt ] || no written outside its folder"
"-lN lists the stored name|seq 1 5000 >a.txt; gzip -c a.txt >b.gz|-lN b.gz|=||true"
"-l and -lv of an indexed file|seq 1 400000 >a; touch -d @1622548800 a; wine \"\$bin/kelpcli.exe\" -c a >a.gz; rm a; gz 50 b.gz|-lv a.gz b.gz|=||
 grep -q ' 2688895 .* a$' out || no not the exact size"
"--roundtrip keeps the input|seq 1 50000 >a.txt|--roundtrip -9 a.txt|0||grep -q 'round trip: identical' out || no not identical; [ -e a.txt ] || no removed"
)

# Runs PROGRAM with the case's arguments in the current folder, its
# standard streams in out and err, and prints its exit status.
runcase() {
    local program=$1 got=0 input=/dev/null limit=
    [ -e stdin ] && input=stdin
    if [ "${args%% *}" = cmd ]; then
        printf '@echo off\r\n"%s" %s\r\n' "$(win "$program")" "${args#cmd }" >run.bat
        wine cmd /c run.bat <"$input" >"$top/out" 2>"$top/err" || got=$?
        rm run.bat
    elif [ "$program" = gzip ]; then
        eval "gzip $args" <"$input" >"$top/out" 2>"$top/err" || got=$?
    else
        # No expansion by this shell: the program sees * and ? as cmd.exe
        # would give them.
        set -f
        ( [ -z "${limitk:-}" ] || { ulimit -f "$limitk"; trap '' XFSZ; }
          eval "wine \"\$program\" $args" ) <"$input" >"$top/out" 2>"$top/err" || got=$?
        set +f
    fi
    mv "$top/out" "$top/err" .
    echo "$got"
}

for c in "${cases[@]}"; do
    IFS='|' read -r name setup args want line checks <<<"$(tr '\n' ' ' <<<"$c")"
    n=$((n + 1))
    dir="$top/$n"
    mkdir "$dir"
    (
        cd "$dir"
        limit=
        eval "$setup"
        limitk=$limit
        if [ "$want" = "=" ]; then
            mkdir "$top/$n.gzip"
            (cd "$top/$n.gzip" && limit= && eval "$setup" && limitk= && runcase gzip >status)
            want=$(cat "$top/$n.gzip/status")
            rm "$top/$n.gzip/status"
        fi
        got=$(runcase "$bin/kelpcli.exe")
        [ "$got" = "$want" ] || no "exit status $got, wanted $want"
        if [ -z "$line" ]; then
            [ ! -s err ] || no "unexpected standard error"
        else
            grep -qxF -- "$line" err || grep -q -- "^$line" err || no "standard error lacks: $line"
            ! grep -qF -- "$line" out || no "a message went to standard output"
        fi
        if [ -d "$top/$n.gzip" ]; then
            # The same files, holding the same data, and the same output.
            theirs=$(cd "$top/$n.gzip" && find . ! -name err ! -name out | sort)
            ours=$(find . ! -name err ! -name out | sort)
            [ "$ours" = "$theirs" ] || no "files differ from gzip's: ours" $ours "gzip's" $theirs
            for f in $(cd "$top/$n.gzip" && find . -type f ! -name err ! -name out); do
                [ ! -f "$f" ] || cmp -s <(contents "$f") <(contents "$top/$n.gzip/$f") || no "$f differs from gzip's"
            done
            cmp -s <(contents out) <(contents "$top/$n.gzip/out") || no "standard output differs from gzip's: $(head -5 "$top/$n.gzip/out")"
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
# The job writes aside until its end: its file beside the output shows it runs.
for _ in $(seq 1 400); do compgen -G './~kelp*.tmp' >/dev/null && break; sleep 0.025; done
kill -INT $pid
got=0
wait $pid || got=$?
[ "$got" = 1 ] || no "exit status $got, wanted 1"
cmp -s s.txt s.ref || no "input not kept"
[ ! -e s.txt.gz ] || no "partial output left"
! compgen -G './~kelp*.tmp' >/dev/null || no "the job's temporary file left"
grep -qxF "kelpcli: s.txt: interrupted; partial output removed" err || no "no message"
cd "$top"

# -f and an existing output: only a job that ended well replaces it. One
# that fails (a full disk, 2 MiB, while compressing 3 MB that do not
# compress; damaged data while
# decompressing) or is cancelled by Ctrl+C leaves its bytes and attributes
# as they were, whether it was plain, read-only or hidden; one that ends well
# leaves the new file, neither read-only nor hidden. Ctrl+C comes once the
# job's file beside the output shows that the job runs; the inputs are large
# enough for it to come long before the end.
name="replace rule"
dir="$top/replace"
mkdir "$dir"
cd "$dir"
# The attribute letters attrib shows for a file.
attributes() { wine cmd /c attrib "$(win "$1")" </dev/null | tr -d '\r' | sed 's/ *[A-Za-z]:\\.*$//'; }
seq 1 200000 >small.txt
head -c 3000000 /dev/urandom >random.bin
gzip -c small.txt >small.gz
gzip -c small.txt >damaged.gz
printf XXXX | dd of=damaged.gz bs=1 seek=2000 conv=notrunc 2>/dev/null
seq 1 7000000 >big.txt
seq 1 30000000 | gzip -1 >big.gz
for direction in compress decompress; do
    for outcome in failure cancel success; do
        for kind in plain read-only hidden; do
            name="replace rule: $direction, $outcome, $kind output"
            rm -rf case
            mkdir case
            cd case
            case $direction:$outcome in
                compress:failure) cp ../random.bin in.txt; limitk=2048 ;;
                compress:cancel) cp ../big.txt in.txt ;;
                compress:success) cp ../small.txt in.txt ;;
                decompress:failure) cp ../damaged.gz in.txt.gz ;;
                decompress:cancel) cp ../big.gz in.txt.gz ;;
                decompress:success) cp ../small.gz in.txt.gz ;;
            esac
            if [ $direction = compress ]; then input=in.txt output=in.txt.gz flags=-f9; else input=in.txt.gz output=in.txt flags=-df; fi
            [ $outcome = failure ] || limitk=
            echo "the old output" >"$output"
            cp "$output" old
            case $kind in
                read-only) chmod a-w "$output" ;;
                hidden) wine cmd /c attrib +h "$(win "$output")" </dev/null ;;
            esac
            before=$(attributes "$output")
            cp "$input" input.ref
            got=0
            ( [ -z "$limitk" ] || { ulimit -f "$limitk"; trap '' XFSZ; }
              exec "$launcher" "$bin/kelpcli.exe" $flags "$input" ) </dev/null >out 2>err &
            pid=$!
            if [ $outcome = cancel ]; then
                for _ in $(seq 1 400); do compgen -G './~kelp*.tmp' >/dev/null && break; sleep 0.025; done
                kill -INT $pid
            fi
            wait $pid || got=$?
            after=$(attributes "$output")
            if [ $outcome = success ]; then
                [ "$got" = 0 ] || no "exit status $got, wanted 0"
                cmp -s <(contents "$output") <(contents input.ref) || no "the output does not hold the input"
                case "$after" in *R* | *H*) no "the new output is '$after'" ;; esac
            else
                [ "$got" = 1 ] || no "exit status $got, wanted 1"
                cmp -s "$output" old || no "the old output's bytes changed"
                [ "$after" = "$before" ] || no "the old output's attributes went from '$before' to '$after'"
                cmp -s "$input" input.ref || no "the input changed"
                [ -s err ] || no "no message"
            fi
            ! compgen -G './~kelp*.tmp' >/dev/null || no "the job's temporary file left"
            cd "$dir"
        done
    done
done
cd "$top"

# On a console (a pseudo-terminal, which Wine gives the program as its
# console): compressed data is neither written to it nor read from it
# without -f; an existing output is replaced only when the user answers y,
# as gzip asks; and Ctrl+C typed there leaves the progress bar where the job
# was, not at 100%.
name="console"
dir="$top/console"
mkdir "$dir"
cd "$dir"
# script(1) runs the line with $SHELL, or /bin/sh where none is set; exec
# leaves the program alone on the console, so that a Ctrl+C reaches it and
# not a shell that would report the signal as its own status.
onconsole() { timeout 120 script -qec "exec $launcher $bin/kelpcli.exe $*" log >/dev/null 2>script.err; }
# Types KEYS once the console shows TEXT (keys typed earlier would reach the
# console before the program has set it up).
typeon() { for _ in $(seq 1 800); do grep -aq "$1" log 2>/dev/null && break; sleep 0.025; done; printf "$2"; sleep 1; }
# What the console shows at the end, a line for each row: its output
# replayed as a terminal draws it, with carriage returns, backspaces, cursor
# moves and erasures applied, so that a line redrawn in pieces reads as the
# user sees it.
shown() {
    [ -e log ] || return 0
    python3 - log <<'PY'
import os, re, sys
text = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
rows, row, col = {}, 0, 0
def put(ch):
    global col
    line = rows.setdefault(row, [])
    line.extend(" " * (col + 1 - len(line)))
    line[col] = ch
    col += 1
token = re.compile(r"\x1b\[([?0-9;]*)([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b.|.", re.S)
for m in token.finditer(text):
    if m.group(2):
        params, final = m.group(1), m.group(2)
        n = [int(p) if p.isdigit() else 0 for p in params.lstrip("?").split(";")]
        if final in "Hf":
            # Rows count from the first under script's own header line.
            row = max(n[0], 1)
            col = max(n[1], 1) - 1 if len(n) > 1 else 0
        elif final == "A": row = max(row - max(n[0], 1), 0)
        elif final == "B": row += max(n[0], 1)
        elif final == "C": col += max(n[0], 1)
        elif final == "D": col = max(col - max(n[0], 1), 0)
        elif final == "K" and n[0] == 0: del rows.setdefault(row, [])[col:]
        continue
    ch = m.group(0)
    if ch == "\r": col = 0
    elif ch == "\n": row, col = row + 1, 0
    elif ch == "\b": col = max(col - 1, 0)
    elif ch.isprintable(): put(ch)
screen = "".join("".join(rows.get(r, [])).rstrip() + "\n" for r in range(max(rows, default=-1) + 1))
# A reader that has seen enough (grep -q) may be gone before the end.
try:
    sys.stdout.write(screen)
    sys.stdout.flush()
except BrokenPipeError:
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
PY
}
# What the console received, its escapes made visible, and what script(1)
# said itself: for a case that failed.
received() {
    [ ! -e log ] || sed 's/^/  console: /' log | cat -v
    [ ! -e script.err ] || sed 's/^/  script: /' script.err
}
# Each case: a function that sets up its folder, runs the program on the
# console and prints what is wrong, if anything. A console whose screen holds
# nothing the program wrote is shown with what it received, and the case
# runs once more: that was seen once on a loaded machine (the right status,
# no text at all) and says nothing of the program. Anything else the
# program did wrong fails at once.
console_case() {
    local why
    rm -rf case log script.err
    mkdir case
    cd case
    why=$("$@")
    if [ -n "$why" ] && ! shown | grep -aq '^kelpcli\|^s.txt \['; then
        echo "console case '$*': the console shows nothing of kelpcli; what it received:"
        received
        cd "$dir"
        rm -rf case
        mkdir case
        cd case
        why=$("$@")
    fi
    [ -z "$why" ] || { no "$why"; received; }
    cd "$dir"
}
refusal() {
    local got=0
    onconsole "$1" </dev/null || got=$?
    [ "$got" = 1 ] && shown | grep -q "^kelpcli: $2. Use -f" ||
        echo "kelpcli $1 on a console: status $got, or no '$2'"
}
overwrite() {
    local got=0 answer=$1
    seq 1 5000 >a.txt
    echo old >a.txt.gz
    typeon 'overwrite (y or n)?' "$answer\r" | onconsole a.txt || got=$?
    shown | grep -aq '^kelpcli: a.txt.gz already exists; do you wish to overwrite (y or n)?' ||
        echo "answer $answer: no question"
    if [ "$answer" = y ]; then
        [ "$got" = 0 ] && [ ! -e a.txt ] && gzip -t a.txt.gz 2>/dev/null || echo "answer y: status $got, or not replaced"
    else
        [ "$got" = 2 ] && [ "$(cat a.txt.gz)" = old ] && [ -e a.txt ] || echo "answer n: status $got, or files changed"
    fi
}
interrupt() {
    local got=0 last
    seq 1 7000000 >s.txt
    { for _ in $(seq 1 400); do compgen -G './~kelp*.tmp' >/dev/null && break; sleep 0.025; done; sleep 0.2
      printf '\003'; sleep 5; } |
        onconsole -9 s.txt || got=$?
    # The bar as it was left, and what follows it.
    last=$(shown | grep -a '^s.txt \[' | tail -1)
    [ "$got" = 1 ] && [ -n "$last" ] || echo "Ctrl+C on a console: status $got, or no bar"
    case "$last" in *100%*) echo "the bar went to 100% after Ctrl+C: $last" ;; esac
    shown | grep -aqx "kelpcli: s.txt: interrupted; partial output removed" || echo "Ctrl+C on a console: no message"
    [ ! -e s.txt.gz ] || echo "Ctrl+C on a console: partial output left"
}
console_case refusal "" "compressed data not written to a console"
console_case refusal -d "compressed data not read from a console"
console_case overwrite y
console_case overwrite n
console_case interrupt
cd "$top"

[ $fail = 0 ] && echo "command-line tool: $n cases, --threads, Ctrl+C and the console passed"
exit $fail
