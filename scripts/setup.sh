#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# is not there yet, and fetches the sources that the build compiles itself
# into build/deps/. With everything present it only checks, in one query, and
# needs no root; root is asked for only when something must be installed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# libdeflate: Debian's source package at this version, unpacked unmodified
# into build/deps/libdeflate (its version in .version beside it) and compiled
# for each width by CMakeLists.txt with the project's flags.
LIBDEFLATE_VERSION=1.14-1
# libarchive: the same, into build/deps/libarchive, for the tar format only;
# CMakeLists.txt builds its static library with its own CMake. Its licence
# is build/deps/libarchive/COPYING.
LIBARCHIVE_VERSION=3.6.2-1+deb12u5
deps="$ROOT/build/deps"

pkgs=(cmake make g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
      binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
      libwine-dev libz-mingw-w64-dev wine wine64 wine32:i386
      xvfb xauth libxml2-utils nsis googletest gzip pigz zlib1g-dev x11-apps imagemagick fonts-wine dpkg-dev
      mono-mcs)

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
fetched=1
[ "$(cat "$deps/libdeflate/.version" 2>/dev/null)" = "$LIBDEFLATE_VERSION" ] || fetched=0
[ "$(cat "$deps/libarchive/.version" 2>/dev/null)" = "$LIBARCHIVE_VERSION" ] || fetched=0
# Source packages come from deb-src entries: those of Debian's own sources,
# the ones its deb lines name, added once to a file of their own.
srclist=/etc/apt/sources.list.d/kelpgzip-src.sources
sources=1
if [ $fetched = 0 ] && ! grep -qsE '^(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
    sources=0
fi
# fetch_source PACKAGE VERSION DIR: the package's source unpacked into
# build/deps/DIR, its version in DIR/.version.
fetch_source() {
    local package=$1 version=$2 dir=$3
    [ "$(cat "$deps/$dir/.version" 2>/dev/null)" = "$version" ] && return 0
    rm -rf "${deps:?}/$dir" "$deps/$package"[-_]*
    mkdir -p "$deps"
    # apt verifies what it downloads against the archive's signed index.
    (cd "$deps" && apt-get source -q "$package=$version" >/dev/null)
    mv "$deps/$package-${version%-*}" "$deps/$dir"
    echo "$version" >"$deps/$dir/.version"
}
fetch_sources() {
    fetch_source libdeflate "$LIBDEFLATE_VERSION" libdeflate
    fetch_source libarchive "$LIBARCHIVE_VERSION" libarchive
}
if [ ${#need[@]} -eq 0 ] && [ $i386 = 1 ] && [ $sources = 1 ]; then
    [ $fetched = 1 ] || fetch_sources
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "scripts/setup.sh: missing: ${need[*]:-}$([ $i386 = 1 ] || echo ' (and the i386 architecture)')$([ $sources = 1 ] || echo ' (and deb-src entries)')" >&2
    echo "scripts/setup.sh: installing them needs root: run 'sudo bash scripts/setup.sh' once" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
[ $i386 = 1 ] || dpkg --add-architecture i386
if [ $sources = 0 ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$srclist"
    else
        sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"${srclist%.sources}.list"
    fi
fi
apt-get update -q
[ ${#need[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${need[@]}" </dev/null
[ $fetched = 1 ] || fetch_sources
# The toolchain files name the posix flavour of the MinGW compilers (which
# provides std::thread and friends) directly: no alternative needs setting.
exit 0
