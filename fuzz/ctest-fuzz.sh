#!/usr/bin/env bash
# ctest-fuzz.sh <work folder> <fuzz program> <libFuzzer option>... <seed folder>
# One CTest run of a fuzz target over its seeds. The seed folder is only read; new
# inputs go to a fresh folder that is removed afterwards. A finding stays in the work
# folder (crash-*, timeout-*, oom-*, leak-*) and the exit status is the program's.
set -euo pipefail
work=$1
program=$2
shift 2
args=("$@")
seeds=${args[-1]}
unset 'args[-1]'

mkdir -p "$work"
new=$(mktemp -d "$work/new.XXXXXX")
trap 'rm -rf "$new"' EXIT
status=0
"$program" -artifact_prefix="$work/" "${args[@]}" "$new" "$seeds" || status=$?
exit "$status"
