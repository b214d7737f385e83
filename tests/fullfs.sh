#!/usr/bin/env bash
# fullfs.sh mount|unmount DIR: a tmpfs of 512 KiB at DIR, marked by a file
# "mounted", for tests of a job that runs out of room. Without root (or where
# mounting is not allowed) nothing is mounted and those tests skip.
set -u
dir=$2
case $1 in
mount)
    mkdir -p "$dir"
    if ! mountpoint -q "$dir"; then
        [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=512k kelpfull "$dir" 2>/dev/null || true
    fi
    mountpoint -q "$dir" && : >"$dir/mounted"
    exit 0 ;;
unmount)
    mountpoint -q "$dir" && umount "$dir"
    exit 0 ;;
esac
exit 2
