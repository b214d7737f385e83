#!/usr/bin/env bash
# Fails when a PE file imports anything but Windows system DLLs.
# usage: check_imports.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1; shift
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|shlwapi|comctl32|comdlg32|version|msvcrt|uuid|atl|ntdll)\.dll$'
status=0
for f in "$@"; do
    dlls=$("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$dlls" ] || { echo "$f: no import table found"; status=1; }
    for d in $dlls; do
        if ! [[ $d =~ $allowed ]] && ! [[ $d =~ ^api-ms-win- ]]; then
            echo "$f imports $d"; status=1
        fi
    done
    echo "$f: $(echo $dlls)"
done
exit $status
