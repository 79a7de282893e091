#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers in their own build folder and runs each for a bounded
# time. Fails when any target finds an input that crashes it, trips a sanitizer or breaks an invariant; the
# input is kept in <build>/findings/<target>/ and belongs in a regular test once the fault is mended.
#
#   scripts/run-fuzz.sh [build-folder]        FUZZ_SECONDS (default 60) per target, FUZZ_TARGETS to pick some
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-fuzz}")
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-"fuzz_message_xml fuzz_message_json fuzz_ini fuzz_sql_script fuzz_dates_numbers fuzz_server_request fuzz_control_file fuzz_archive_paths"}

"$ROOT/scripts/install-deps.sh" clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIK_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fuzz_all

# Seeds: the project's own fixtures of each kind of input.
seeds_of() {
    case "$1" in
    fuzz_message_xml) ls "$ROOT"/tests/data/erecipe/*.xml "$ROOT"/tests/data/messages/*.xml ;;
    fuzz_message_json) ls "$ROOT"/tests/data/messages/*.json "$ROOT"/tests/sim/fixtures/fund/*.json \
        "$ROOT"/tests/sim/fixtures/practices.json ;;
    fuzz_ini) ls "$ROOT"/fuzz/seeds/ini/* ;;
    fuzz_sql_script) ls "$ROOT"/fuzz/seeds/sql/* ;;
    fuzz_dates_numbers) ls "$ROOT"/fuzz/seeds/dates/* ;;
    fuzz_server_request) ls "$ROOT"/fuzz/seeds/server/* ;;
    fuzz_control_file) ls "$ROOT"/fuzz/seeds/control/* ;;
    fuzz_archive_paths) ls "$ROOT"/fuzz/seeds/archive_paths/* ;;
    esac
}
dict_of() {
    case "$1" in
    fuzz_message_xml) echo "$ROOT/fuzz/dict/xml.dict" ;;
    fuzz_message_json) echo "$ROOT/fuzz/dict/json.dict" ;;
    fuzz_ini) echo "$ROOT/fuzz/dict/ini.dict" ;;
    fuzz_sql_script) echo "$ROOT/fuzz/dict/sql.dict" ;;
    fuzz_server_request) echo "$ROOT/fuzz/dict/server.dict" ;;
    *) echo "" ;;
    esac
}

failed=()
summary=()
for target in $TARGETS; do
    corpus="$BUILD/corpus/$target"
    findings="$BUILD/findings/$target"
    mkdir -p "$corpus" "$findings"
    # The message readers take the first byte as the class to read into: seeds get one of each.
    if [[ $target == fuzz_message_xml ]]; then
        i=0
        for f in $(seeds_of "$target"); do
            for c in 0 1 2 3; do { printf "\\x3$c"; cat "$f"; } >"$corpus/seed-$i-$c"; done
            i=$((i + 1))
        done
    elif [[ $target == fuzz_sql_script ]]; then
        # The schema script in pieces of whole lines: small inputs mutate faster than one large file.
        cp $(seeds_of "$target") "$corpus/"
        split -l 30 -a 3 "$ROOT/resources/data/CreateNewDatabase.sql" "$corpus/schema-"
    else
        for f in $(seeds_of "$target"); do cp "$f" "$corpus/"; done
    fi
    dict=$(dict_of "$target")
    log="$BUILD/findings/$target.log"
    args=(-max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -max_len=16384 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$findings/")
    [[ -n $dict ]] && args+=(-dict="$dict")
    echo "== $target: ${SECONDS_PER_TARGET} s"
    status=0
    "$BUILD/fuzz/$target" "${args[@]}" "$corpus" >"$log" 2>&1 || status=$?
    execs=$(grep -oE 'stat::average_exec_per_sec:[[:space:]]*[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
    found=$(find "$findings" -type f | wc -l)
    summary+=("$target: ${execs} exec/s, findings ${found}")
    if ((status != 0 || found > 0)); then
        failed+=("$target")
        echo "   finding: see $log and $findings/"
        grep -E 'ERROR|invariant broken|runtime error' "$log" | head -5 || true
    fi
done

echo
printf '%s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: no findings"
