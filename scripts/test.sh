#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds both widths and the
# distribution with its installer (scripts/dist.sh), and runs every test
# under Wine in the project's own prefix, on a virtual display for the tests
# that show windows. Extra arguments go to ctest.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/wine-env.sh"
wine_lock "$@"
bash "$ROOT/scripts/dist.sh" >/dev/null
if [ -z "${KELP_ON_DISPLAY:-}" ]; then
    KELP_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@" </dev/null
fi
trap wine_stop EXIT
wine_start
status=0
for dir in win32 win64; do
    echo "== $dir"
    (cd "$ROOT/build/$dir" && ctest --output-on-failure -j4 "$@" </dev/null) || status=1
done
exit $status
