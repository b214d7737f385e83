#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, and runs every test
# under Wine in the project's own prefix, with a virtual display for the tests
# that show windows.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/build.sh" i686
source "$ROOT/scripts/wine-env.sh"
trap wine_stop EXIT
wine_start
cd "$ROOT/build/win32"
xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j4 "$@" </dev/null
