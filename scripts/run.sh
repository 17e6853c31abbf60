#!/usr/bin/env bash
# Sets up, builds and runs kmm's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kmm
# With no arguments: the demonstration (make a movie, play it in a window, grab a frame).
if [ $# -eq 0 ]; then set -- demo; fi
exec build/default/bin/kmm "$@"
