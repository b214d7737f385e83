#!/usr/bin/env bash
# Builds both widths and writes what a Windows developer gets:
#   build/dist/KelpGzip-VERSION/      bin32/ bin64/ sdk/ samples/ cli/ docs/ README.md LICENSE CHANGELOG.md
#   build/dist/KelpGzipSetup-VERSION.exe   the installer made from that folder
# with VERSION from the file VERSION, the release's one source.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VERSION=$(head -1 "$ROOT/VERSION")
bash "$ROOT/scripts/build.sh" i686 x86_64
out="$ROOT/build/dist"
dist="$out/KelpGzip-$VERSION"
rm -rf "$dist"
mkdir -p "$dist"/{bin32,bin64,sdk,samples,cli,docs}
# Each width's control with the assembly manifest that lets a program use it
# unregistered, and kelpcli, which does.
for w in 32 64; do
    cp "$ROOT/build/win$w/bin/kelpgzips150.ocx" "$ROOT/build/win$w/bin/KelpGzip.Control.manifest" \
       "$ROOT/build/win$w/bin/kelpcli.exe" "$dist/bin$w/"
done
# The SDK: the type library, its IDL and the C/C++ header that the build
# writes from one table (the 32-bit build's, as a type library for
# development is; the IDL and the header are the same in both builds), the
# version header, and the C++ headers the samples include, so that they
# build from this folder alone.
for f in kelpgzip.tlb kelpgzip.idl kelpgzip.h; do
    cp "$ROOT/build/win32/control/$f" "$dist/sdk/"
done
cp "$ROOT/build/win32/include/version/kelpgzip_version.h" "$ROOT/include/kelpgzip_iface.h" \
   "$ROOT/include/event_sink.h" "$ROOT/common/raii.h" "$dist/sdk/"
# The application manifest a program of each width embeds to use the
# control from its own folder (samples/regfree.rc).
cp "$ROOT/build/win32/control/host.manifest" "$dist/sdk/KelpGzip.Host.x86.manifest"
cp "$ROOT/build/win64/control/host.manifest" "$dist/sdk/KelpGzip.Host.amd64.manifest"
# gzdemo.cpp talks to the engine DLL directly, which is no public interface
# and is not shipped: it stays a developer's tool of this tree.
cp "$ROOT"/samples/*.vbs "$ROOT"/samples/*.js "$ROOT/samples/kelpform.cpp" \
   "$ROOT/samples/gzipdata.cpp" "$ROOT/samples/streams.cpp" "$ROOT/samples/gzipresponse.asp" \
   "$ROOT/samples/StreamSample.cs" "$ROOT/samples/regfree.cpp" "$ROOT/samples/regfree.rc" "$ROOT/samples/README.md" \
   "$dist/samples/"
# kelpcli's source, with gzip's format that it shares with the control, the
# engine's protocol that its jobs' messages name the results of, its output
# rules, and its README's build line: it builds from its folder and sdk/.
cp "$ROOT"/cli/*.cpp "$ROOT"/cli/*.h "$ROOT/cli/README.md" "$ROOT/common/gzipformat.h" "$ROOT/common/gzipformat.cpp" \
   "$ROOT/common/engine_protocol.h" "$ROOT/common/jobmessages.h" "$ROOT/common/outputfile.h" "$dist/cli/"
cp "$ROOT/docs/reference.md" "$dist/docs/"
# The kit's own README, for its user; the tree's README is for this tree.
cp "$ROOT/docs/kit-readme.md" "$dist/README.md"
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
# The uninstaller first: the installer carries it.
makensis -V2 -DVERSION="$VERSION" -DDIST="$dist" -DOUTFILE="$out/uninstall.exe" "$ROOT/installer/uninstall.nsi"
makensis -V2 -DVERSION="$VERSION" -DDIST="$dist" -DOUTFILE="$out/KelpGzipSetup-$VERSION.exe" \
         -DUNINSTALLER="$out/uninstall.exe" "$ROOT/installer/kelpgzip.nsi"
echo "dist: $dist and $out/KelpGzipSetup-$VERSION.exe"
