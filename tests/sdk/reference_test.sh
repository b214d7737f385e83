#!/usr/bin/env bash
# The reference against the type library: its table of interfaces is the
# one the build writes from the library's own table, line for line, and
# every error number a help string names has a row in one of its error
# tables.
# usage: reference_test.sh INTERFACES.md IDL REFERENCE
set -euo pipefail
interfaces=$1 idl=$2 reference=$3
fail=0
no() { echo "FAILED: $*"; fail=1; }

written=$(sed -n '/^<!-- Written by the build/,/^<!-- End of the written table/p' "$reference" | sed -n '/^|/p')
[ -n "$written" ] || no "the reference has no written table of interfaces"
if [ "$written" != "$(cat "$interfaces")" ]; then
    no "the reference's table of interfaces differs from the library's; it should read:"
    cat "$interfaces"
    diff <(echo "$written") "$interfaces" || true
fi

# The numbers of the reference's error tables: | N | or | N, M, A to B | in
# the first column of "## Errors" up to the next "## ".
errors=$(sed -n '/^## Errors$/,/^## [^E]/p' "$reference" | sed -n 's/^| \([0-9][0-9, to]*\) | .*/\1/p' |
         awk -F', *' '{ for (i = 1; i <= NF; i++) { n = split($i, r, / to /); for (k = r[1]; k <= r[n]; k++) print k } }' |
         sort -un)
[ -n "$errors" ] || no "the reference has no error table"
named=$(grep -o 'helpstring("[^"]*")' "$idl" | grep -o 'error [0-9][0-9]*' | awk '{print $2}' | sort -un)
for n in $named; do
    grep -qx "$n" <<<"$errors" || no "a help string names error $n, which the reference's error tables lack"
done
[ $fail = 0 ] && echo "reference: the table of interfaces is the library's; errors named by help strings: $(echo $named)"
exit $fail
