#!/usr/bin/env bash
# Builds the library and kmm without tests or benchmarks and makes a .deb of what
# `cmake --install` puts under the prefix (/usr in the package). Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKRVID10N_TESTS=OFF -DKRVID10N_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-6}" >&2
(cd "$build" && cpack -G DEB >&2)
ls "$PWD/$build"/krvid10n_*.deb
