#!/usr/bin/env bash
# Builds the AVI reader's fuzz target with clang and runs it for a while on a copy of the seed
# corpus. Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target avi_reader_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/data/avi/*.avi "$corpus"/
build/fuzz/bin/avi_reader_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$corpus"
