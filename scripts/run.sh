#!/usr/bin/env bash
# Installs what is missing, builds the suite (release tree build/release) and
# runs its main job: Quillon against the simulated printer and the maker's
# service, inside the sandbox runner (testbed/e2e/quillon-demo).
#
#   bash scripts/run.sh          the printer on the network
#   bash scripts/run.sh --usb    the printer on USB (ConnectionType "USB")
#
# Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
demo_args=()
for argument in "$@"; do
  case "$argument" in
    --usb) demo_args+=(--usb) ;;
    *) echo "usage: bash scripts/run.sh [--usb]" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVF_TESTS=ON
cmake --build build/release -j "$jobs" --target quillon quillon_demo vf-sandbox
bash testbed/e2e/quillon-demo --build build/release "${demo_args[@]}"
