#!/usr/bin/env bash
# The main job's command line (scripts/run.sh, given as the argument): a
# refused option or combination is named in the message and nothing runs;
# --help lists one line per option; a user other than root is told that root
# is needed. run.sh runs from a copy whose scripts/install-deps.sh only says
# that it ran, so a command line that should have been refused shows at once.
set -uo pipefail
script=${1:?usage: run-options-test.sh PATH/TO/run.sh}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$script" "$tree/scripts/run.sh"
printf '#!/usr/bin/env bash\necho "install-deps ran"\nexit 1\n' >"$tree/scripts/install-deps.sh"
chmod -R a+rX "$tree"
failures=0

# Runs run.sh (as `user`: root or nobody) with the arguments; sets $out and $status.
run() {
  local user=$1
  shift
  if [[ $user == root ]]; then
    out=$(cd / && bash "$tree/scripts/run.sh" "$@" 2>&1)
  else
    out=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups bash "$tree/scripts/run.sh" "$@" 2>&1)
  fi
  status=$?
}

expect() { # expect USER STATUS TEXT ARG...: the exit status, a text the output holds, and nothing ran
  local user=$1 want=$2 text=$3
  shift 3
  run "$user" "$@"
  local what="run.sh $* (as $user)"
  if [[ $status != "$want" ]]; then
    echo "FAILED: $what: exit status $status, not $want"; failures=$((failures + 1))
  fi
  if [[ $out != *"$text"* ]]; then
    echo "FAILED: $what: the message does not say \"$text\":"; echo "$out"; failures=$((failures + 1))
  fi
  if [[ $out == *"install-deps ran"* ]]; then
    echo "FAILED: $what: went on to install packages"; failures=$((failures + 1))
  fi
}

#      user   status  the message holds                                arguments
expect root   2       'unknown option "--bogus"'                       --bogus
expect root   2       'unknown option "-x"'                            --xvfb -x
expect root   2       'unknown option "xvfb"'                          xvfb
expect root   2       '--quillon and --xvfb cannot be combined'        --quillon --xvfb
expect root   2       '--quillon and --xvfb cannot be combined'        --xvfb --quillon
expect root   2       '--usb and --xvfb cannot be combined'            --usb --xvfb
expect nobody 2       'unknown option "--bogus"'                       --bogus
expect nobody 1       'this needs root'                                --quillon
expect nobody 1       'you are uid 65534'
expect nobody 0       'usage: bash scripts/run.sh'                     --help

# --help: one line per option, each option once.
run root --help
for option in --xvfb --quillon --usb --help; do
  n=$(grep -cE "^  $option( |$)" <<<"$out")
  if [[ $n != 1 ]]; then
    echo "FAILED: run.sh --help: $n lines for $option:"; echo "$out"; failures=$((failures + 1))
  fi
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "run.sh options: all cases hold"
