#!/usr/bin/env bash
# Proves that scripts/check-circles.py bites. It builds the tiny project
# circles-fixture/ in a temporary tree (with the generator and compiler of the
# enclosing build) and leaves in it an object whose source is gone, then
# requires the check to fail and report exactly the two planted circles, with
# the symbols on each call, and nothing of the one-way pair, of the tests/
# folder or of the stale object. A tree whose objects are not all built must
# fail too (status 2), never pass.
#
#   check-circles-test.sh CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER
set -uo pipefail
cmake=${1:?usage: check-circles-test.sh CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER}
generator=${2:?usage: check-circles-test.sh CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER}
make_program=${3:?usage: check-circles-test.sh CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER}
compiler=${4:?usage: check-circles-test.sh CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER}
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../check-circles.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! built=$("$cmake" -S "$here/circles-fixture" -B "$work/tree" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_CXX_COMPILER="$compiler" 2>&1 && "$cmake" --build "$work/tree" 2>&1); then
  printf 'check-circles-test: the fixture did not build:\n%s\n' "$built"
  exit 1
fi
# An object left behind by a source that is gone: read, it would add a third
# file defining pong() to the circle of ping and pong.
pong=$(find "$work/tree" -name 'pong.cpp.o')
if [ -z "$pong" ]; then
  echo "check-circles-test: the fixture built no pong.cpp.o"
  exit 1
fi
cp "$pong" "$(dirname "$pong")/gone.cpp.o"

expected='circles: 2 circles of files that call each other:
circle: lib/first.cpp, lib/second.cpp, lib/third.cpp
  lib/first.cpp -> lib/second.cpp: secondCount
  lib/second.cpp -> lib/third.cpp: third(int)
  lib/third.cpp -> lib/first.cpp: first(int)
circle: lib/ping.cpp, lib/pong.cpp
  lib/ping.cpp -> lib/pong.cpp: pong(int)
  lib/pong.cpp -> lib/ping.cpp: ping(int)'
output=$(python3 "$check" "$work/tree")
status=$?
if [ $status -ne 1 ] || [ "$output" != "$expected" ]; then
  printf 'check-circles-test: on the fixture the check ended with status %s and said:\n%s\n' "$status" "$output"
  printf 'instead of status 1 and:\n%s\n' "$expected"
  exit 1
fi

# A tree not built yet, in part or at all, fails instead of passing unread.
rm "$(dirname "$pong")/callee.cpp.o"
mkdir "$work/empty"
for tree in "$work/tree" "$work/empty"; do
  output=$(python3 "$check" "$tree")
  status=$?
  if [ $status -ne 2 ]; then
    printf 'check-circles-test: on a tree without all its objects (%s) the check ended with status %s, not 2:\n%s\n' \
      "$tree" "$status" "$output"
    exit 1
  fi
done
echo "check-circles-test: the planted circles are reported with their calls, and nothing else; unbuilt trees fail"
