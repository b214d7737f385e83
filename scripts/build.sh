#!/usr/bin/env bash
# Installs what is missing and builds: scripts/build.sh [i686|x86_64 ...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh"
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(i686)
for arch in "${arches[@]}"; do
    case "$arch" in
        i686) dir="$ROOT/build/win32" ;;
        x86_64) dir="$ROOT/build/win64" ;;
        *) echo "unknown architecture $arch" >&2; exit 2 ;;
    esac
    cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake" \
          -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j"$(nproc)"
done
