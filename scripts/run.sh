#!/usr/bin/env bash
# Sets up, builds and runs kmm's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kmm
exec build/default/bin/kmm "$@"
