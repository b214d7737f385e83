#!/usr/bin/env bash
# libarchive, as the build links it, against GNU tar both ways. The table
# below is the tree: this script makes it on disk and archives it with GNU
# tar in the pax, ustar and GNU formats (and the pax one gzipped, which
# libarchive must refuse, having no gzip of its own here); the program reads
# them, holds every entry to the same table, and writes the tree from the
# table as a pax archive, which GNU tar must list as it lists its own and
# extract to the same files. That archive says hdrcharset=BINARY (the
# program says why), a pax keyword GNU tar reads past with a warning: the
# warning is turned off, the names are the same bytes either way.
# usage: libarchive_test.sh PROGRAM LOADER (the Wine loader of the program's width)
set -euo pipefail
program=$(realpath "$1")
loader=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Names are UTF-8 on disk and in the archives; listings show UTC.
export LC_ALL=C.UTF-8 TZ=UTC
fail=0
no() { echo "FAILED: $*"; fail=1; }

# A long path: a prefix and a name that ustar splits, longer than the
# 100 bytes of a plain header's name field.
long=$(printf 'folder-with-a-long-name-%.0s' 1 2 3)long-folder-name-ends-here
longfile=$(printf 'long-file-name-%.0s' 1 2 3)end.txt
unicode=$'Gr\u00fc\u00dfe-\u65e5\u672c\u8a9e-\U0001f600.txt'
# type (f file, d folder, h hard link, l symbolic link), size, mtime, name
# as stored, target. A hard link shares its target's inode, so its mtime.
# Folders before what they hold, each folder in name order (tar --sort=name).
table="d	0	1600000000	tree/
d	0	1600001000	tree/data/
f	1000	1600002000	tree/data/a-original.txt
h	0	1600002000	tree/data/b-hardlink.txt	tree/data/a-original.txt
l	0	1600003000	tree/data/c-symlink	a-original.txt
f	0	1600004000	tree/data/empty.bin
d	0	1600005000	tree/empty-folder/
d	0	1600006000	tree/long/
d	0	1600007000	tree/long/$long/
f	70000	1600008000	tree/long/$long/$longfile
d	0	1600009000	tree/unicode/
f	1	1600010000	tree/unicode/$unicode"
printf '%s\n' "$table" >"$work/tree.tsv"
[ ${#long} -gt 60 ] && [ $(( ${#long} + ${#longfile} + 11 )) -gt 100 ] || no "the long name is not long"

src=$work/src
mkdir "$src"
while IFS=$'\t' read -r type size mtime name target; do
    case $type in
        d) mkdir "$src/$name"; chmod 755 "$src/$name" ;;
        f) (yes "$name" || :) | head -c "$size" >"$src/$name"; chmod 644 "$src/$name" ;;
        h) ln "$src/$target" "$src/$name" ;;
        l) ln -s "$target" "$src/$name" ;;
    esac
done <"$work/tree.tsv"
# Times last, inner entries first, so that making one entry does not move
# its folder's time; a hard link's time is its target's.
tac "$work/tree.tsv" | while IFS=$'\t' read -r type size mtime name target; do
    [ "$type" = h ] || touch -h -d "@$mtime" "$src/$name"
done

for format in pax ustar gnu; do
    tar -C "$src" --format=$format --sort=name --owner=0 --group=0 --numeric-owner -cf "$work/$format.tar" tree
done
gzip -c "$work/pax.tar" >"$work/pax.tar.gz"

if ! "$loader" "$program" "$(winepath -w "$work" 2>/dev/null)" </dev/null >"$work/program.log" 2>&1; then
    sed 's/^/  /' "$work/program.log"
    no "the program's checks"
fi

if [ -s "$work/ours.tar" ]; then
    listing() { tar --warning=no-unknown-keyword --numeric-owner --full-time -tvf "$1" | sort; }
    listing "$work/pax.tar" >"$work/gnu.list"
    if listing "$work/ours.tar" >"$work/ours.list" 2>"$work/tar.err"; then
        diff -u "$work/gnu.list" "$work/ours.list" || no "GNU tar lists our archive otherwise than its own"
    else
        no "GNU tar cannot list our archive: $(cat "$work/tar.err")"
    fi
    mkdir "$work/back"
    if tar --warning=no-unknown-keyword -C "$work/back" -xf "$work/ours.tar"; then
        diff -r --no-dereference "$src/tree" "$work/back/tree" || no "GNU tar extracts other files from our archive"
    else
        no "GNU tar cannot extract our archive"
    fi
else
    no "the program wrote no archive"
fi
[ $fail = 0 ] && echo "libarchive and GNU tar agree: pax, ustar and GNU read, pax written"
exit $fail
