#!/usr/bin/env bash
# Starts pZorvik from the assembled application folder. Without a display the program runs on Qt's
# offscreen platform (it then has no visible window; stop it with Ctrl+C).
#
# Training setup: when the application folder's pSettings.ini names no national-system endpoints
# ([endpoints] apiHost empty or missing), or holds the training setup of an earlier run, the program is started
# against the national-system simulator (tests/sim/simulator.py) on loopback: the simulator runs for as long as
# the program does, with its test PKI and journal in <build>/training/, the endpoints and CA of the application
# folder's settings point at it, [training] enabled=1 marks the setup, and the simulator's test doctor
# (password "secret") is the certificate store's only identity. An installation whose pSettings.ini names an
# apiHost of its own is started as it is, without a simulator. ZORVIK_TRAINING_PKI names another PKI folder
# (the script's test shares the build's test PKI).
#
# The training setup also carries an update to walk through: a training key pair in <build>/training/update-key
# (made once with the maker's tool), the program's next version published and signed with it in
# <build>/training/update (a new help page and a database patch), served by the simulator as the maker's update
# host, and the build's tools/Novaup/Novaup.ini trusting that key and pointing at that host. The update notice
# appears after the login; an update ends the program (exit code 15) and Filora starts it again: the simulator
# stays for the restarted program and stops when it ends.
set -euo pipefail
app_dir=${1:-build/app}
shift || true
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "run-app: no display found; starting pZorvik offscreen" >&2
    export QT_QPA_PLATFORM=offscreen
fi

scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$scripts_dir")

# The system interpreter (Debian's python3, scripts/install-deps.sh): a version-manager shim in PATH can cost a
# second per start.
python=/usr/bin/python3
[[ -x "$python" ]] || python=$(command -v python3 || true)
if [[ ! -x "$app_dir/pZorvik" || -z "$python" ]] ||
    [[ "$("$python" "$scripts_dir/training-setup.py" mode "$app_dir")" != training ]]; then
    exec "$app_dir/pZorvik" "$@"
fi

# ---- training setup ----
app_dir=$(cd "$app_dir" && pwd)
training_dir=$(dirname "$app_dir")/training
mkdir -p "$training_dir"
# One training run per build folder: a second one would move the endpoints of the first program to a simulator
# of its own (the program itself refuses to run twice for one user anyway).
exec {lock_fd}>"$training_dir/run.lock"
if ! flock -n "$lock_fd"; then
    echo "run-app: a training run of this build is already active; starting pZorvik without a simulator" >&2
    exec "$app_dir/pZorvik" "$@" {lock_fd}>&-
fi
ready_file=$training_dir/simulator-ready.json
sim_log=$training_dir/simulator.log
sim_pid=""
sim_in=""

stop_simulator() {
    # The simulator also stops by itself when its standard input (held only by this script) closes.
    if [[ -n "$sim_in" ]]; then
        exec {sim_in}>&-
        sim_in=""
    fi
    if [[ -n "$sim_pid" ]]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$sim_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
        echo "run-app: training simulator stopped" >&2
    fi
    rm -f "$ready_file"
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

rm -f "$ready_file"
# The training update; without it (no openssl, say) the program runs without one.
update_args=()
if served=$("$python" "$scripts_dir/training-setup.py" update "$app_dir" "$training_dir" "$source_dir" \
    2>"$training_dir/update-setup.log"); then
    update_args=(--update-dir "$served")
else
    echo "run-app: no training update (see $training_dir/update-setup.log)" >&2
fi
fifo=$training_dir/simulator.stdin
rm -f "$fifo"
mkfifo "$fifo"
# The main listener asks for no client certificate: the program picks one (dialog, password) inside the TLS
# handshake that asks, and a person takes longer than the simulator waits for a handshake. Only the token goes to
# the authentication listener, which requires the certificate.
"$python" "$source_dir/tests/sim/simulator.py" \
    --pki "${ZORVIK_TRAINING_PKI:-$training_dir/pki}" \
    --journal "$training_dir/journal.jsonl" \
    --code-list-samples "$source_dir/tests/data/code-lists" \
    --config "$source_dir/scripts/training-sim.json" \
    --client-cert none \
    "${update_args[@]}" \
    --ready-file "$ready_file" \
    --exit-on-stdin-eof <"$fifo" >/dev/null 2>"$sim_log" &
sim_pid=$!
exec {sim_in}>"$fifo" # unblocks the simulator's open of its standard input
rm -f "$fifo"

# The first start makes the test PKI (a few seconds of openssl).
for _ in $(seq 1200); do
    [[ -s "$ready_file" ]] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "run-app: the training simulator did not start:" >&2
        cat "$sim_log" >&2
        exit 1
    fi
    sleep 0.1
done
if [[ ! -s "$ready_file" ]]; then
    echo "run-app: the training simulator was not ready in 120 s (see $sim_log)" >&2
    exit 1
fi

# Prints the certificate store's root, then the simulator's address.
applied=$("$python" "$scripts_dir/training-setup.py" apply "$app_dir" "$training_dir" "$ready_file")
certstore=${applied%%$'\n'*}
sim_base=${applied#*$'\n'}
export ZORVIK_CERTSTORE=$certstore
cat >&2 <<EOF
run-app: training setup ("Учебна среда"): national-system simulator at $sim_base
run-app:   settings: $app_dir/pSettings.ini, $app_dir/system/Settings.ini ([training] enabled=1)
run-app:   certificate: the test doctor in $certstore/MY/doctor.p12, password: secret
run-app:   journal of the exchange: $training_dir/journal.jsonl
EOF

# Not exec: the simulator is stopped when the program ends. The program inherits neither the simulator's
# standard input (so the simulator also ends when this script is killed) nor the lock.
rc=0
# --assume-online: the code lists come from the simulator on loopback even when the machine has no network.
"$app_dir/pZorvik" --assume-online "$@" {sim_in}>&- {lock_fd}>&- || rc=$?

# The identifier of a running pZorvik of this application folder; empty when none runs.
running_program() {
    local exe proc
    exe=$(readlink -f "$app_dir/pZorvik")
    for proc in /proc/[0-9]*; do
        if [[ "$(readlink "$proc/exe" 2>/dev/null)" == "$exe" ]]; then
            echo "${proc#/proc/}"
            return
        fi
    done
}

# An update ended the program with exit code 15 and handed over to Filora, which replaces the files and starts the
# program again: the simulator stays until the restarted program ends (and follows it through further updates).
filora_log=$app_dir/logs/Filora.log
while [[ "$rc" == 15 ]]; do
    rc=0
    pid=""
    for _ in $(seq 1200); do # Filora waits for the old process, replaces the files, starts the program
        pid=$(running_program)
        [[ -n "$pid" ]] && break
        sleep 0.1
    done
    if [[ -z "$pid" ]]; then
        echo "run-app: the program was not started again after the update (see $filora_log)" >&2
        break
    fi
    echo "run-app: the update restarted pZorvik (process $pid); the training simulator stays until it ends" >&2
    log_size=$(stat -c %s "$filora_log" 2>/dev/null || echo 0)
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
    done
    # Another update of the restarted program starts Filora again within moments.
    for _ in $(seq 50); do
        if [[ "$(stat -c %s "$filora_log" 2>/dev/null || echo 0)" != "$log_size" ]]; then
            rc=15
            break
        fi
        sleep 0.1
    done
done
exit "$rc"
