#!/usr/bin/env bash
# Runs one command on the project's Wine prefix under the prefix's lock (see
# wine-env.sh); the build runs its type-library tool so. Inside a script that
# holds the lock already, the command runs at once.
#   scripts/wine-locked.sh COMMAND [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
wine_lock "$@"
exec "$@"
