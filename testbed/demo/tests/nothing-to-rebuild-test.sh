#!/usr/bin/env bash
# A build of the main job's target in a built tree finds nothing to do: no
# step (code generation, compilation, copying) runs again when nothing changed.
# Run on a tree that was just built (as CI does); a stale tree fails, naming
# the steps that ran.
#
#   nothing-to-rebuild-test.sh BUILD_DIR TARGET
set -uo pipefail
tree=${1:?usage: nothing-to-rebuild-test.sh BUILD_DIR TARGET}
target=${2:?usage: nothing-to-rebuild-test.sh BUILD_DIR TARGET}
output=$(cmake --build "$tree" --target "$target" 2>&1)
status=$?
if ((status != 0)); then
  echo "FAILED: the build ended with status $status:"
  echo "$output"
  exit 1
fi
# What a build with nothing to do may print: make's and Ninja's bookkeeping,
# and the check of the source folders the build lists by pattern.
steps=$(grep -vE '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies of target |^ninja: no work to do\.$|^\[[0-9]+/[0-9]+\] Re-checking globbed directories\.\.\.$|^make(\[[0-9]+\])?: (Entering|Leaving) directory ' <<<"$output")
if [[ -n $steps ]]; then
  echo "FAILED: with nothing changed, the build of $target still ran:"
  echo "$steps"
  exit 1
fi
echo "nothing to rebuild for $target"
