#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
# Extra arguments go to ctest (for example: -L netsdk).
# Then builds the fuzz targets with clang (build/fuzz) and replays each target's
# committed corpus once (label fuzz; nothing is mutated, so a clone gives the same
# result every time); the script fails when either test run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVF_SANITIZERS=ON -DVF_TESTS=ON -DVF_WARNINGS_AS_ERRORS=ON
cmake --build build/test -j "$jobs"
status=0
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600 "$@" || status=$?

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVF_FUZZ=ON -DVF_WARNINGS_AS_ERRORS=ON
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure --timeout 600 || status=$?
exit "$status"
