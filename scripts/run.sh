#!/usr/bin/env bash
# Installs what is missing, builds the suite (release tree build/release) and
# runs its main job: one whole installation, headless, inside the sandbox
# runner: Tamsin with Start, the connection stubs, Fetchwell, Brightwork and
# the Finish stub, driven by its autopilot against the simulated maker's
# service and printer, then Quillon (testbed/demo/run-installation.sh). It
# takes the user's road: Tamsin runs as the ordinary user nobody, and
# Brightwork installs the maker's packages into a private system root through
# the real pkexec, polkit (a rule of the sandbox's own grants the action) and
# the root helper, all as `cmake --install` put them in place.
#
#   bash scripts/run.sh                   the whole installation (Qt offscreen)
#   bash scripts/run.sh --xvfb            the same on a virtual X server, keeping a
#                                         picture of each step in
#                                         build/release/artifacts/installation
#   bash scripts/run.sh --quillon [--usb] Quillon alone against the simulated
#                                         printer (testbed/e2e/quillon-demo)
#   bash scripts/run.sh --usb             the same as --quillon --usb
#
# Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=installation
xvfb=no
demo_args=()
usage() { echo "usage: bash scripts/run.sh [--xvfb] | --quillon [--usb] | --usb" >&2; exit 2; }
for argument in "$@"; do
  case "$argument" in
    --xvfb) xvfb=yes ;;
    --quillon) mode=quillon ;;
    --usb) mode=quillon; demo_args+=(--usb) ;;
    *) usage ;;
  esac
done
if [[ $mode == installation && ${#demo_args[@]} -gt 0 ]] || [[ $mode == quillon && $xvfb == yes ]]; then
  usage
fi
bash scripts/install-deps.sh
jobs=$(nproc)
top=$(pwd)
build=$top/build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVF_TESTS=ON

if [[ $mode == quillon ]]; then
  cmake --build "$build" -j "$jobs" --target quillon quillon_demo vf-sandbox
  exec bash testbed/e2e/quillon-demo --build "$build" "${demo_args[@]}"
fi

# The bundles (Tamsin.app with its plug-ins, quillon, the installation helper)
# installed in a staging prefix, as a user would get them.
cmake --build "$build" -j "$jobs" --target installation_demo vf-install-helper
staging=$build/staging
rm -rf "$staging"
cmake --install "$build" --prefix "$staging"
args=(--demo "$build/testbed/demo/installation_demo" --app "$staging/Tamsin.app" --variant user)
if [[ $xvfb == yes ]]; then
  shots=$build/artifacts/installation
  rm -rf "$shots"
  mkdir -p "$shots"
  args+=(--xvfb --shots "$shots")
fi
# The sandbox's own system bus and polkitd, the installed polkit action beside
# the machine's, and the installed helper where the action names it.
policy=$staging/share/polkit-1/actions/com.velmora.install-helper.policy
helper=$(sed -n 's/^VF_INSTALL_HELPER_PATH:INTERNAL=//p' "$build/CMakeCache.txt")
user_road=(--polkit testbed/sandbox/polkit/install-helper-granted.rules --polkit-action "$policy"
           --bind "$staging/libexec/velmora/vf-install-helper" "$helper")
exec "$build/testbed/sandbox/vf-sandbox" --await --timeout 60 "${user_road[@]}" -- \
  bash testbed/demo/run-installation.sh "${args[@]}"
