#!/usr/bin/env bash
# Checks that the built Mavu library exports exactly the functions listed in mavu/Mavu.map.
#
#   scripts/check-mavu-symbols.sh BUILD_DIR [MAP_FILE]
#
# Compares the defined dynamic symbols of BUILD_DIR/app/system/libMavu.so (nm -D --defined-only) with the names
# of the map's "global:" section (MAP_FILE, default mavu/Mavu.map of this repository). Exit status: 0 when they
# are the same, 1 when they differ (each difference is listed, both directions), 2 when the check cannot run.
# tests/mavu/MavuAbiTest.cpp runs this script; .ci/run may call it directly.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 BUILD_DIR [MAP_FILE]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$1/app/system/libMavu.so"
map="${2:-$root/mavu/Mavu.map}"

for f in "$lib" "$map"; do
    if [[ ! -f "$f" ]]; then
        echo "check-mavu-symbols: $f not found" >&2
        exit 2
    fi
done
if ! command -v nm >/dev/null; then
    echo "check-mavu-symbols: nm (binutils) is not installed" >&2
    exit 2
fi

# The names between "global:" and "local:", comments (# and /* */ on one line) dropped, one per line.
listed=$(sed -e 's|#.*||' -e 's|/\*.*\*/||g' "$map" |
    awk '/global:/ { on = 1; sub(/.*global:/, "") } /local:/ { sub(/local:.*/, ""); print; on = 0 } on { print }' |
    tr ';{}' '\n\n\n' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
if [[ -z "$listed" ]]; then
    echo "check-mavu-symbols: no names in the global: section of $map" >&2
    exit 2
fi

# The last field of each line is the name; a symbol version (name@@VERSION) is not part of it.
if ! nm_out=$(nm -D --defined-only "$lib"); then
    echo "check-mavu-symbols: nm could not read $lib" >&2
    exit 2
fi
exported=$(awk 'NF { name = $NF; sub(/@.*/, "", name); print name }' <<<"$nm_out" | sort -u)

unlisted=$(comm -23 <(echo "$exported") <(echo "$listed"))
missing=$(comm -13 <(echo "$exported") <(echo "$listed"))
if [[ -z "$unlisted" && -z "$missing" ]]; then
    echo "check-mavu-symbols: $lib exports exactly the $(wc -l <<<"$listed") names of $map"
    exit 0
fi
echo "check-mavu-symbols: $lib and $map differ" >&2
while read -r name; do
    [[ -n "$name" ]] && echo "  exported but not listed in the map: $name" >&2
done <<<"$unlisted"
while read -r name; do
    [[ -n "$name" ]] && echo "  listed in the map but not exported: $name" >&2
done <<<"$missing"
exit 1
