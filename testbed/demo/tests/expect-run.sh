#!/usr/bin/env bash
# Runs a command, passing its output through, and checks how it ended:
#
#   expect-run.sh --status N [--last-line REGEX] [--line TEXT]... -- COMMAND [ARG...]
#
# The command's exit status must be N, its last line of output (standard
# output and error together) must match the extended regular expression
# REGEX, and each TEXT must be one whole line of its output. Exit status 0
# when all hold, 1 otherwise (each miss named), 2 for a bad command line.
set -uo pipefail
status= last=
lines=()
while (($#)); do
  case "$1" in
    --status) status=$2; shift 2 ;;
    --last-line) last=$2; shift 2 ;;
    --line) lines+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "expect-run.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
done
if [[ -z $status || $# -eq 0 ]]; then
  echo "usage: expect-run.sh --status N [--last-line REGEX] [--line TEXT]... -- COMMAND [ARG...]" >&2
  exit 2
fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
got=${PIPESTATUS[0]}
failed=0
if [[ $got != "$status" ]]; then
  echo "expect-run: FAILED: exit status $got, not $status"
  failed=1
fi
final=$(tail -n 1 "$output")
if [[ -n $last ]] && ! grep -Eq -- "$last" <<<"$final"; then
  echo "expect-run: FAILED: the last line \"$final\" does not match \"$last\""
  failed=1
fi
for line in "${lines[@]}"; do
  if ! grep -qxF -- "$line" "$output"; then
    echo "expect-run: FAILED: no line \"$line\""
    failed=1
  fi
done
if ((failed == 0)); then
  echo "expect-run: ok (exit status $got${last:+, the last line as expected})"
fi
exit "$failed"
