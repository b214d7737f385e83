#!/usr/bin/env bash
# Builds both widths and writes what a Windows developer gets:
#   build/dist/KelpGzip-1.5.0/      bin32/ bin64/ sdk/ samples/ docs/ LICENSE CHANGELOG.md
#   build/dist/KelpGzipSetup-1.5.0.exe   the installer made from that folder
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VERSION=1.5.0
bash "$ROOT/scripts/build.sh" i686 x86_64
out="$ROOT/build/dist"
dist="$out/KelpGzip-$VERSION"
rm -rf "$dist"
mkdir -p "$dist"/{bin32,bin64,sdk,samples,docs}
for w in 32 64; do
    cp "$ROOT/build/win$w/bin/kelpgzips150.ocx" "$ROOT/build/win$w/bin/kelpcli.exe" "$dist/bin$w/"
done
# The SDK: the type library, its IDL and the C/C++ header that the build
# writes from one table (the 32-bit build's, as a type library for
# development is; the IDL and the header are the same in both builds).
for f in kelpgzip.tlb kelpgzip.idl kelpgzip.h; do
    cp "$ROOT/build/win32/control/$f" "$dist/sdk/"
done
cp "$ROOT"/samples/*.vbs "$ROOT"/samples/*.js "$ROOT"/samples/*.cpp "$dist/samples/"
cp "$ROOT/docs/reference.md" "$ROOT/README.md" "$dist/docs/"
cp "$ROOT/LICENSE" "$ROOT/CHANGELOG.md" "$dist/"

# What the installer puts in its folder besides the binaries, and what the
# uninstaller removes: one list, made from the folder.
{
    echo '!macro InstallShared'
    (cd "$dist" && find . -mindepth 1 -type d ! -name 'bin*' | sort) | while read -r d; do
        d=${d#./}
        echo "    SetOutPath \"\$INSTDIR\\${d//\//\\}\""
        (cd "$dist/$d" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            echo "    File \"$dist/$d/${f#./}\""
        done
    done
    echo '    SetOutPath "$INSTDIR"'
    (cd "$dist" && find . -maxdepth 1 -type f | sort) | while read -r f; do echo "    File \"$dist/${f#./}\""; done
    echo '!macroend'
    echo '!macro RemoveShared'
    (cd "$dist" && find . -mindepth 1 ! -path './bin*' -type f | sort) | while read -r f; do
        f=${f#./}
        echo "    Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$dist" && find . -mindepth 1 -type d ! -name 'bin*' | sort -r) | while read -r d; do
        d=${d#./}
        echo "    RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!macroend'
} >"$out/files.nsh"
makensis -V2 -DVERSION="$VERSION" -DDIST="$dist" -DOUTFILE="$out/KelpGzipSetup-$VERSION.exe" \
         "$ROOT/installer/kelpgzip.nsi"
echo "dist: $dist and $out/KelpGzipSetup-$VERSION.exe"
