#!/usr/bin/env bash
# One whole installation, headless, inside the sandbox runner (private /tmp,
# HOME and network; scripts/run.sh and the e2e tests start it so):
#
#   run-installation.sh --demo INSTALLATION_DEMO --app TAMSIN_APP
#                       [--xvfb] [--shots DIR] [--variant NAME] [--check]
#
# Tamsin runs on Qt's offscreen platform, or with --xvfb on a virtual X
# server (xvfb-run); the pictures of each step go to --shots (scripts/run.sh
# keeps them in build/release/artifacts/installation), else into the
# sandbox's /tmp. See testbed/demo/installation_demo.cpp for what it does and
# prints; its exit status follows its verdict line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
demo= app= shots= xvfb=0
rest=()
while (($#)); do
  case "$1" in
    --demo) demo=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --xvfb) xvfb=1; shift ;;
    --variant) rest+=(--variant "$2"); shift 2 ;;
    --check) rest+=(--check); shift ;;
    *) echo "run-installation.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $demo && -n $app ]] || { echo "usage: run-installation.sh --demo PROGRAM --app TAMSIN_APP [--xvfb] [--shots DIR] [--variant NAME] [--check]" >&2; exit 2; }
args=(--app "$app" --components "$here/../components/make-components.py" "${rest[@]}")
[[ -z $shots ]] || args+=(--shots "$shots")
if ((xvfb)); then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$demo" "${args[@]}" --platform xcb
fi
exec "$demo" "${args[@]}" --platform offscreen
