#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVF_TESTS=ON
cmake --build build/release -j "$jobs"
echo "The report tool does not exist yet: running the framework's smoke tests instead."
ctest --test-dir build/release -j "$jobs" --output-on-failure -L smoke
