#!/usr/bin/env bash
# Proves that each rule of scripts/check-layers.sh bites. The fixture tree
# layers-fixture/ plants breaches: a file that starts with
#
#   // breach: <the rule's heading>
#
# breaks exactly that rule once; every other file keeps the rules. The check
# must fail and report each planted file under its rule's heading, and nothing
# else.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/layers-fixture

output=$(bash "$here/../check-layers.sh" "$fixture")
status=$?
if [ $status -ne 1 ]; then
  printf 'check-layers-test: the check ended with status %s on the fixture, not 1:\n%s\n' "$status" "$output"
  exit 1
fi

# "<rule><TAB><file>" for each planted breach, and for each reported one (a
# heading ends in ':'; a breach below it starts with the file's path).
planted=$(cd "$fixture" && grep -rH -m1 '^// breach: ' . | sed -E 's|^\./([^:]*):// breach: (.*)$|\2\t\1|' | sort)
reported=$(printf '%s\n' "$output" | awk '/:$/ { rule = substr($0, 1, length($0) - 1); next }
                                          { split($0, part, ":"); print rule "\t" part[1] }' | sort -u)
if [ -z "$planted" ]; then
  echo "check-layers-test: the fixture plants no breach"
  exit 1
fi
# Every rule of the check has a planted breach.
rules=$(grep -oE '^report "[^"]+"' "$here/../check-layers.sh" | sed -E 's/^report "(.*)"$/\1/' | sort -u)
unplanted=$(comm -23 <(printf '%s\n' "$rules") <(printf '%s\n' "$planted" | cut -f1 | sort -u))
if [ -n "$unplanted" ]; then
  printf 'check-layers-test: rules without a planted breach in the fixture:\n%s\n' "$unplanted"
  exit 1
fi
missed=$(comm -23 <(printf '%s\n' "$planted") <(printf '%s\n' "$reported"))
extra=$(comm -13 <(printf '%s\n' "$planted") <(printf '%s\n' "$reported"))
[ -z "$missed" ] || printf 'check-layers-test: planted breaches the check did not report (rule, file):\n%s\n' "$missed"
[ -z "$extra" ] || printf 'check-layers-test: reports of files that keep the rule (rule, file):\n%s\n' "$extra"
if [ -n "$missed" ] || [ -n "$extra" ]; then
  printf 'the check said:\n%s\n' "$output"
  exit 1
fi
echo "check-layers-test: $(printf '%s\n' "$planted" | cut -f1 | sort -u | wc -l) rules, each reports its planted breaches and nothing else"
