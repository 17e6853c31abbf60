#!/usr/bin/env bash
# Sets up, builds and runs kmm. kmm runs in the caller's directory, so relative paths in ARGS
# mean what they say there. Build output goes to a log, so kmm's own output (--json) stays clean.
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh >&2
kmm="$root/build/default/bin/kmm"
if [ ! -x "$kmm" ]; then
  echo "run: building KRVID10N and kmm for the first time; this usually takes 1 to 3 minutes" \
       "(later runs rebuild only what changed)" >&2
fi
cmake --preset default >/dev/null
mkdir -p build/default
log="$root/build/default/run-build.log"
if ! cmake --build --preset default --target kmm >"$log" 2>&1; then
  cat "$log" >&2
  echo "run: the build failed; its output is above (and in $log)" >&2
  exit 1
fi
# With no arguments: the demonstration (make a movie, play it in a window, grab a frame).
if [ $# -eq 0 ]; then set -- demo; fi
cd "$caller"
exec "$kmm" "$@"
