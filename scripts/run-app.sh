#!/usr/bin/env bash
# Starts pZorvik from the assembled application folder. Without a display the program runs on Qt's
# offscreen platform (it then has no visible window; stop it with Ctrl+C).
set -euo pipefail
app_dir=${1:-build/app}
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "run-app: no display found; starting pZorvik offscreen" >&2
    export QT_QPA_PLATFORM=offscreen
fi
exec "$app_dir/pZorvik" "${@:2}"
