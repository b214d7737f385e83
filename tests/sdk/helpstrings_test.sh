#!/usr/bin/env bash
# The help strings that object browsers and IDEs show, read from the shipped
# IDL (written from the same table as the type library), against the
# reference: each member and event has one row there, under its dispatch id,
# whose description begins with the help string word for word, and the
# reference has no row for a member the library lacks.
# usage: helpstrings_test.sh IDL REFERENCE
set -euo pipefail
idl=$1 reference=$2
fail=0
no() { echo "FAILED: $*"; fail=1; }

# id, name and help string of every member: the attribute line, then the
# declaration on the next line. A property's get and put are one member.
members=$(awk '
    /^ *\[id\([0-9]+\).*helpstring\("/ {
        id = $0; sub(/^ *\[id\(/, "", id); sub(/\).*/, "", id)
        help = $0; sub(/.*helpstring\("/, "", help); sub(/"\)\] *$/, "", help)
        gsub(/\\"/, "\"", help); gsub(/\\\\/, "\\", help)
        getline decl
        name = decl; sub(/^ *[A-Za-z_]+ +/, "", name); sub(/\(.*/, "", name)
        print id "\t" name "\t" help
    }' "$idl" | sort -u)
[ -n "$members" ] || no "no members in $idl"

# The reference's rows: | id | `Name` | ... | description |
rows=$(sed -n 's/^| \([0-9][0-9]*\) | `\([A-Za-z_]*\)` | .* | \(.*\) |$/\1\t\2\t\3/p' "$reference")

while IFS=$'\t' read -r id name help; do
    row=$(awk -F'\t' -v n="$name" '$2 == n' <<<"$rows")
    if [ -z "$row" ]; then
        no "$name (dispatch id $id) has no row in the reference"
        continue
    fi
    [ "$(wc -l <<<"$row")" = 1 ] || no "$name has more than one row in the reference"
    [ "$(cut -f1 <<<"$row" | head -1)" = "$id" ] || no "$name is $id in the library, $(cut -f1 <<<"$row") in the reference"
    text=$(cut -f3 <<<"$row" | head -1)
    case "$text" in
        "$help" | "$help."* | "$help "*) ;;
        *) no "$name: the reference says \"${text:0:100}...\" where the help string says \"$help\"" ;;
    esac
done <<<"$members"
while IFS=$'\t' read -r id name _; do
    awk -F'\t' -v n="$name" '$2 == n { found = 1 } END { exit !found }' <<<"$members" ||
        no "the reference has a row for $name ($id), which the library lacks"
done <<<"$rows"
[ $fail = 0 ] && echo "help strings: $(wc -l <<<"$members") members, each as the reference describes it"
exit $fail
