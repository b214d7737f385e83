#!/usr/bin/env bash
# The main job: builds, registers the control in the project's Wine prefix
# and runs the command-line tool kelpcli on files (or round-trips a sample it
# makes), with the job's progress as it goes.
#   scripts/run.sh [OPTION]... [FILE]...   (kelpcli's options; Linux paths)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/wine-env.sh"
wine_lock "$@"
bash "$ROOT/scripts/build.sh" i686 >/dev/null
# The control follows its job with a window timer: it needs a display.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a bash "$0" "$@"
fi
trap wine_stop EXIT
wine_start
bin="$ROOT/build/win32/bin"
wine regsvr32 /s "$(winepath -w "$bin/kelpgzips150.ocx")" </dev/null

args=()
files=0
for a in "$@"; do
    if [[ $a == -* || $a =~ ^[0-9]+$ ]]; then
        args+=("$a")
    else
        args+=("$(winepath -w "$(realpath -m -- "$a")")")
        files=$((files + 1))
    fi
done
if [ $files = 0 ]; then
    sample="$ROOT/build/sample/sample.txt"
    if [ ! -f "$sample" ]; then
        mkdir -p "$(dirname "$sample")"
        for i in $(seq 1 50); do cat "$ROOT"/engine/*.cpp "$ROOT"/control/*.cpp; done >"$sample"
    fi
    echo "no file given: using the sample $sample"
    args+=(--roundtrip -f "$(winepath -w "$sample")")
fi
wine "$bin/kelpcli.exe" "${args[@]}" </dev/null
