#!/usr/bin/env bash
# Long fuzzing runs on request: scripts/fuzz.sh [target|all] [seconds]
#
# Builds the fuzzing tree (build/fuzz, clang) and runs each named target (all of
# fuzz/*_fuzz.cpp by default) for the given time (default 600 seconds), one after
# the other. Per target, fuzz-out/<target>/ keeps (not committed):
#   corpus/     new inputs; the next run starts from them and fuzz/corpus/<target>/
#   findings/   crash-*, timeout-*, oom-*, leak-* inputs (of every run; the summary
#               counts those of this run)
#   log.txt     libFuzzer's output of the last run
# A summary line per target follows each run; the exit status is 1 when any target
# found something. Reproduce a finding with build/fuzz/fuzz/<target>_fuzz <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

target=${1:-all}
seconds=${2:-600}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: scripts/fuzz.sh [target|all] [seconds]" >&2
  exit 2
fi

if [[ $target == all ]]; then
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    name=$(basename "$f" _fuzz.cpp)
    targets+=("$name")
  done
else
  if [[ ! -f fuzz/${target}_fuzz.cpp ]]; then
    echo "no fuzz target '$target' (fuzz/${target}_fuzz.cpp)" >&2
    exit 2
  fi
  targets=("$target")
fi

# One build at a time, also when several runs start together.
mkdir -p build
(
  flock 9
  if [[ ! -f build/fuzz/CMakeCache.txt ]]; then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVF_FUZZ=ON >/dev/null
  fi
  cmake --build build/fuzz -j 4 --target "${targets[@]/%/_fuzz}" >/dev/null
) 9>build/.fuzz-build.lock

found=0
for name in "${targets[@]}"; do
  out=$root/fuzz-out/$name
  mkdir -p "$out/corpus" "$out/findings"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
           -artifact_prefix="$out/findings/")
  [[ -f fuzz/$name.dict ]] && options+=(-dict="$root/fuzz/$name.dict")
  echo "fuzzing $name for $seconds s (log: fuzz-out/$name/log.txt)"
  touch "$out/.started"
  status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/${name}_fuzz" "${options[@]}" "$out/corpus" "fuzz/corpus/$name" >"$out/log.txt" 2>&1 || status=$?

  stat() { sed -n "s/^stat::$1: *//p" "$out/log.txt" | tail -n 1; }
  # The last status line: "#runs DONE cov: C ft: F corp: N/size ..."
  corp=$(grep -E '^#[0-9]+' "$out/log.txt" | tail -n 1 | sed -n 's/.*corp: \([0-9]*\)\/.*/\1/p')
  findings=$(find "$out/findings" -type f -newer "$out/.started" | wc -l)
  printf '%s: %s runs, %s exec/s, corpus %s (seeds %s, kept %s), findings %s, exit %s\n' "$name" \
    "$(stat number_of_executed_units)" "$(stat average_exec_per_sec)" "${corp:-?}" \
    "$(find "fuzz/corpus/$name" -type f | wc -l)" "$(find "$out/corpus" -type f | wc -l)" "$findings" "$status"
  if ((status != 0 || findings != 0)); then
    found=1
    grep -E 'ERROR|SUMMARY|check failed|artifact' "$out/log.txt" | head -n 20 || true
  fi
done
exit "$found"
