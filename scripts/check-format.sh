#!/usr/bin/env bash
# Fails when a C or C++ source of the repository differs from what the repository's .clang-format makes of it
# (`make format` rewrites them). Lists the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/check-format.$$; then
    grep -o '^[^:]*' /tmp/check-format.$$ | sort -u | sed 's/^/check-format: differs: /' >&2
    rm -f /tmp/check-format.$$
    echo "check-format: run 'make format'" >&2
    exit 1
fi
rm -f /tmp/check-format.$$
