#!/usr/bin/env bash
# ctest-fuzz.sh <fuzz program> <corpus folder> [<findings folder>]
# CTest's replay of a fuzz target: every input of the corpus folder (and of the
# findings folder, when there is one) runs once, in the order of their names, and
# nothing is mutated, so the result depends only on the inputs. The exit status
# is the program's: a crash, a sanitizer report (leaks included), a time-out or
# running out of memory fails.
set -euo pipefail
program=$1
corpus=$2
findings=${3:-}

folders=("$corpus")
if [[ -n $findings && -d $findings ]]; then
  folders+=("$findings")
fi
inputs=()
while IFS= read -r -d '' file; do
  inputs+=("$file")
done < <(find "${folders[@]}" -type f ! -name '.*' -print0 | LC_ALL=C sort -z)
if ((${#inputs[@]} == 0)); then
  echo "no inputs in $corpus" >&2
  exit 1
fi
echo "replaying ${#inputs[@]} inputs"
# Files given one by one: libFuzzer runs each once (no corpus folder, no mutation).
exec "$program" -rss_limit_mb=2048 -timeout=10 "${inputs[@]}"
