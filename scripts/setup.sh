#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# is not there yet. With everything present it only checks, in one query, and
# needs no root; root is asked for only when something must be installed.
set -euo pipefail

pkgs=(cmake make g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
      binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
      libwine-dev libz-mingw-w64-dev wine wine64 wine32:i386
      xvfb xauth nsis googletest gzip pigz zlib1g-dev x11-apps imagemagick fonts-wine)

# "name:arch ii" for every one of them that is installed; a name without an
# architecture is met by the native one or by an architecture-free package.
native=$(dpkg --print-architecture)
declare -A ok=()
while read -r name status; do
    [ "$status" = ii ] && ok[$name]=1
done < <(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Abbrev}\n' "${pkgs[@]}" 2>/dev/null || true)
need=()
for p in "${pkgs[@]}"; do
    case $p in
        *:*) [ -n "${ok[$p]:-}" ] || need+=("$p") ;;
        *) [ -n "${ok[$p:$native]:-}${ok[$p:all]:-}" ] || need+=("$p") ;;
    esac
done
i386=1
dpkg --print-foreign-architectures | grep -qx i386 || i386=0
[ ${#need[@]} -eq 0 ] && [ $i386 = 1 ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "scripts/setup.sh: missing: ${need[*]:-}$([ $i386 = 1 ] || echo ' (and the i386 architecture)')" >&2
    echo "scripts/setup.sh: installing them needs root: run 'sudo bash scripts/setup.sh' once" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
[ $i386 = 1 ] || dpkg --add-architecture i386
apt-get update -q
[ ${#need[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${need[@]}" </dev/null
# The toolchain files name the posix flavour of the MinGW compilers (which
# provides std::thread and friends) directly: no alternative needs setting.
exit 0
