#!/usr/bin/env bash
# The kit's README against the installer and the reference: it names every
# command-line option the installer takes, gives the same silent command
# line as the reference, and names both kinds of installation (for all
# users and for the current user, with their folders and regsvr32 forms).
# usage: kitreadme_test.sh KIT_README INSTALLER_NSI REFERENCE
set -euo pipefail
readme=$1 nsi=$2 reference=$3
fail=0
no() { echo "FAILED: $*"; fail=1; }

# Every option the installer reads from its command line.
mapfile -t options < <(sed -n 's/.*\${GetOptions} [^ ]* "\(\/[A-Z]*\)".*/\1/p' "$nsi")
[ ${#options[@]} -ge 4 ] || no "found only ${#options[@]} options in $nsi"
for o in "${options[@]}" /S /D=FOLDER; do
    grep -qF -- "$o" "$readme" || no "the kit's README does not name the installer's $o"
done

# The silent command line, word for word the reference's.
silent() { sed -n 's/^    \(KelpGzipSetup-[^ ]*\.exe \/S .*\)$/\1/p' "$1"; }
[ -n "$(silent "$reference")" ] || no "the reference gives no silent command line"
[ "$(silent "$readme")" = "$(silent "$reference")" ] ||
    no "silent command lines differ: README '$(silent "$readme")', reference '$(silent "$reference")'"

# Both kinds, as the reference's table has them.
for text in 'C:\Program Files\KelpGzip\' '%LOCALAPPDATA%\Programs\KelpGzip\' 'regsvr32 /n /i:user' \
    'Anyone who uses this computer' 'Only me'; do
    grep -qF -- "$text" "$reference" || no "the reference no longer says '$text'"
    grep -qF -- "$text" "$readme" || no "the kit's README does not say '$text'"
done
# Nothing that says every way needs an administrator.
! grep -qi 'each way below registers it for all users' "$readme" || no "the README says every way is for all users"

[ $fail = 0 ] && echo "kit README: agrees with the installer and the reference"
exit $fail
