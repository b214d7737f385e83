#!/usr/bin/env bash
# The main job: builds, then compresses a file given on the command line (or a
# sample it makes) through the engine, showing the job's percentage.
#   scripts/run.sh [-d] [-l LEVEL] [FILE [OUTPUT]]   (Linux paths)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/build.sh" i686 >/dev/null
source "$ROOT/scripts/wine-env.sh"
trap wine_stop EXIT
wine_start
args=()
for a in "$@"; do
    if [ -e "$a" ] || [ -e "$(dirname -- "$a")" ] && [[ $a != -* ]]; then
        args+=("$(winepath -w "$(realpath -m -- "$a")" 2>/dev/null)")
    else
        args+=("$a")
    fi
done
wine "$ROOT/build/win32/bin/gzdemo.exe" "${args[@]}" </dev/null
