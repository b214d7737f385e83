#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# is not there yet. Idempotent: with everything present it only checks.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(cmake make g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
      binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
      libwine-dev libz-mingw-w64-dev wine wine64 wine32:i386
      xvfb xauth googletest gzip pigz zlib1g-dev x11-apps imagemagick fonts-wine)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    updated=0
else
    updated=1
fi
for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done
if [ ${#need[@]} -gt 0 ] || [ "$updated" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    [ ${#need[@]} -gt 0 ] && apt-get install -y -q --no-install-recommends "${need[@]}" </dev/null
fi

# The posix flavour of the MinGW compilers provides std::thread and friends.
for a in i686 x86_64; do
    for t in gcc g++; do
        alt="/usr/bin/$a-w64-mingw32-$t-posix"
        [ -x "$alt" ] && update-alternatives --set "$a-w64-mingw32-$t" "$alt" >/dev/null 2>&1 || true
    done
done
exit 0
