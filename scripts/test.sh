#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
# Extra arguments go to ctest (for example: -L netsdk).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVF_SANITIZERS=ON -DVF_TESTS=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600 "$@"
