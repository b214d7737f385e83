#!/usr/bin/env bash
# The engine's layer rule (engine/README.md): a part includes its own
# headers and those of the parts listed before it, never one listed after;
# reading/ and writing/ are siblings that include nothing of each other. And
# calls run the same way: a function that a part's header declares is
# defined in that part, so no part reaches one of a later part through a
# declaration of its own.
#   tests/check_layers.sh [ENGINE_DIR]
set -euo pipefail
engine=${1:-$(cd "$(dirname "$0")/../engine" && pwd)}
mapfile -t parts < <(sed -n 's/^[0-9]\+\. `\([a-z]*\)\/`.*/\1/p' "$engine/README.md")
[ ${#parts[@]} -ge 2 ] || { echo "no list of parts in $engine/README.md"; exit 1; }
declare -A rank=()
for i in "${!parts[@]}"; do rank[${parts[$i]}]=$i; done
bad=0
for part in "${parts[@]}"; do
    [ -d "$engine/$part" ] || { echo "$part/: listed but missing"; bad=1; continue; }
    for f in "$engine/$part"/*.h "$engine/$part"/*.cpp; do
        [ -e "$f" ] || continue
        while IFS= read -r inc; do
            other=${inc%%/*}
            [ -n "${rank[$other]:-}" ] || continue
            if [ "${rank[$other]}" -gt "${rank[$part]}" ] ||
               { [ "$part" = reading ] && [ "$other" = writing ]; } ||
               { [ "$part" = writing ] && [ "$other" = reading ]; }; then
                echo "$part/$(basename "$f") includes $inc"
                bad=1
            fi
        done < <(sed -n 's/^#include "\([a-z]*\/[^"]*\)".*/\1/p' "$f")
    done
    # Every free function a header of the part declares (a line that starts
    # a declaration and ends in ");") is defined in one of the part's files.
    for h in "$engine/$part"/*.h; do
        [ -e "$h" ] || continue
        while IFS= read -r name; do
            grep -qE "^[A-Za-z_].*[^a-zA-Z_:]$name\(.*\)( const)? \{|^[A-Za-z_].*[^a-zA-Z_:]$name\([^;]*$" \
                "$engine/$part"/*.cpp "$engine/$part"/*.h 2>/dev/null ||
                { echo "$part/$(basename "$h") declares $name, defined outside $part/"; bad=1; }
        done < <(grep -E '^[A-Za-z_][A-Za-z_0-9:<>,*& ]* [*&]?[a-z_][a-z_0-9]*\(.*\);$' "$h" |
                 grep -vE '^(return|using|typedef|static_assert|extern|class|struct|friend) ' |
                 sed -E 's/^.*[ *&]([a-z_][a-z_0-9]*)\(.*$/\1/' | sort -u)
    done
done
[ $bad = 0 ] && echo "the layer rule holds for ${#parts[@]} parts"
exit $bad
