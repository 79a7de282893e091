#!/usr/bin/env bash
# Builds the Debian package (when it is missing or older than the programs) and runs lintian over it: any error fails.
# The warnings that stay, and why, are listed in packaging/README.md.
#   scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target deb >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(ls "$build"/zorvik-p_"${version}"_*.deb)
lintian --fail-on error --info "$deb"
echo "check-package: lintian found no errors in $deb"
