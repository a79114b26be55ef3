#!/usr/bin/env bash
# The suite's main job: installs what is missing, builds the release tree
# build/release and runs one whole installation, headless, inside the sandbox
# runner (testbed/demo/run-installation.sh): Tamsin with Start, the connection
# stubs, Fetchwell, Brightwork and the Finish stub, driven by its autopilot
# against the simulated maker's service and printer, then Quillon. It takes
# the user's road: Tamsin runs as the ordinary user nobody, and Brightwork
# installs the maker's packages into a private system root through the real
# pkexec, polkit (a rule of the sandbox's own grants the action) and the root
# helper, all as `cmake --install` put them in place: the tree is configured
# for the prefix /opt/velmora, installed into a staging folder, and the
# sandbox shows that staged prefix read-only at /opt/velmora, so the user
# reaches the programs wherever the clone lies (its folders are never
# opened to the user).
#
# Quiet: the package check, the configuration and the installation into the
# staging prefix print nothing unless they fail (their output is kept in
# build/release/logs/); the build shows one progress display; the
# installation prints one line per step as it happens, then the details, and
# ends with one verdict line ("OK: ..." or "FAILED: ..."), whose exit status
# follows it (0 only for OK).
#
# Run as root on Debian 12; `bash scripts/run.sh --help` lists the options.
set -euo pipefail
started=$EPOCHREALTIME
cd "$(dirname "$0")/.."
top=$(pwd)

usage() {
  cat <<'EOF'
usage: bash scripts/run.sh [--xvfb | --quillon [--usb] | --usb]
  (no option)  the whole installation on Qt's offscreen platform; pictures in build/release/artifacts/installation
  --xvfb       the whole installation on a virtual X server (xvfb-run); pictures as above
  --quillon    Quillon alone against the simulated network printer (testbed/e2e/quillon-demo)
  --usb        Quillon alone against the simulated USB printer (the same as --quillon --usb)
  --help       this text
EOF
}

# A refused command line: the message names what was refused.
refuse() {
  echo "run.sh: $1" >&2
  echo "run.sh: bash scripts/run.sh --help lists the options" >&2
  exit 2
}

mode=installation
xvfb=no usb=no quillon=no
for argument in "$@"; do
  case "$argument" in
    --help|-h) usage; exit 0 ;;
    --xvfb) xvfb=yes ;;
    --quillon) quillon=yes; mode=quillon ;;
    --usb) usb=yes; mode=quillon ;;
    *) refuse "unknown option \"$argument\"" ;;
  esac
done
if [[ $xvfb == yes ]]; then
  [[ $quillon == no ]] || refuse "--quillon and --xvfb cannot be combined"
  [[ $usb == no ]] || refuse "--usb and --xvfb cannot be combined"
fi

# Before anything is done: the package installation, the namespaces of the
# sandbox runner and the system root's dpkg need root.
if ((EUID != 0)); then
  echo "run.sh: this needs root (it installs missing Debian packages and runs the installation in private namespaces); you are uid $EUID: run it as root, e.g. sudo bash scripts/run.sh $*" >&2
  exit 1
fi

build=$top/build/release
logs=$build/logs
# Where the programs are installed, as the polkit action, the helper's path
# built into the installer and Brightwork's link to Quillon name them.
prefix=/opt/velmora
# The release tree is a Ninja tree: with nothing changed, its build is one
# process that looks at the files' times (the Makefile generator runs a make
# and a cmake for each of the ~75 targets, a dozen seconds on a busy machine).
# A tree another generator made cannot be switched in place: it is made anew.
cache=$build/CMakeCache.txt
if [[ -f $cache ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  echo "build/release was made by another CMake generator: it is made anew with Ninja (one whole build)"
  rm -rf "$build"
fi
mkdir -p "$logs"

seconds_since() { # seconds since $1 (an $EPOCHREALTIME), one decimal
  local now=$EPOCHREALTIME
  local tenths=$(((10#${now//[.,]/} - 10#${1//[.,]/}) / 100000))
  printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}

# Runs a step quietly: its output goes to logs/<name>.log; on failure the
# verdict names the step and the log, and shows the log's end.
quietly() {
  local name=$1 what=$2
  shift 2
  if ! "$@" >"$logs/$name.log" 2>&1; then
    echo "--- the last lines of $logs/$name.log:" >&2
    tail -n 25 "$logs/$name.log" >&2
    echo "FAILED: $what: see $logs/$name.log"
    exit 1
  fi
}

# The build with one progress display: the percentage of Ninja's counter of
# the steps for the one target asked for (so it runs once from 0 to 100), in
# place on a terminal, in steps of ten otherwise. The build's own output goes to
# logs/build.log.
build_target() {
  local target=$1 log=$logs/build.log from=$EPOCHREALTIME status
  set +e
  cmake --build "$build" -j "$(nproc)" --target "$target" 2>&1 | tee "$log" | show_progress
  status=${PIPESTATUS[0]}
  set -e
  if ((status != 0)); then
    echo "--- the errors (the whole output is in $log):" >&2
    grep -E "error|^FAILED: " "$log" | head -n 25 >&2
    echo "FAILED: build: the build ended with status $status: see $log"
    exit 1
  fi
  echo "Build: done in $(seconds_since "$from") s (its output: $log)"
}

# Ninja's status lines: "[<done>/<all>] <step>".
show_progress() {
  local line percent step shown=-1 width
  width=$(tput cols 2>/dev/null || echo 100)
  [[ -t 1 ]] || printf 'Build:'
  while IFS= read -r line; do
    if [[ $line == "ninja: no work to do." ]]; then
      [[ -t 1 ]] && printf '\r\033[KBuild: nothing to do' || printf ' nothing to do'
      continue
    fi
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]] && ((BASH_REMATCH[1] > 0 && BASH_REMATCH[2] > 0)) || continue
    percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    step=${BASH_REMATCH[3]}
    if [[ -t 1 ]]; then
      step="Build: $percent% $step"
      printf '\r\033[K%s' "${step:0:$((width - 1))}"
    elif ((percent / 10 * 10 > shown)); then
      shown=$((percent / 10 * 10))
      printf ' %d%%' "$shown"
    fi
  done
  if [[ -t 1 ]]; then printf '\r\033[K'; else printf '\n'; fi
}

quietly install-deps "installing the Debian packages (scripts/install-deps.sh)" bash scripts/install-deps.sh
if grep -q '^installing:' "$logs/install-deps.log"; then
  grep '^installing:' "$logs/install-deps.log" | sed 's/^installing:/Debian packages installed:/'
fi

# Configured once; afterwards the build itself reconfigures when a CMake file
# changed, so an unchanged tree is not configured again.
if [[ ! -f $cache || ! -f $build/build.ninja ]] || ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$cache" ||
   ! grep -qx 'VF_TESTS:BOOL=ON' "$cache" || ! grep -qx "CMAKE_INSTALL_PREFIX:PATH=$prefix" "$cache"; then
  quietly configure "configuring build/release (cmake)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVF_TESTS=ON -DCMAKE_INSTALL_PREFIX="$prefix"
fi

if [[ $mode == quillon ]]; then
  build_target quillon_demo
  demo_args=()
  [[ $usb == no ]] || demo_args+=(--usb)
  exec bash testbed/e2e/quillon-demo --build "$build" "${demo_args[@]}"
fi

# The bundles (Tamsin.app with its plug-ins, quillon, the installation helper)
# installed for the prefix, into a staging folder (DESTDIR), as a user would
# get them.
build_target installation_demo
staging=$build/staging
rm -rf "$staging"
quietly install "installing the bundles into $staging$prefix (cmake --install)" \
  env DESTDIR="$staging" cmake --install "$build"

# The pictures of this run, and only of this run.
shots=$build/artifacts/installation
rm -rf "$shots"
mkdir -p "$shots"
args=(--demo "$build/testbed/demo/installation_demo" --app "$prefix/Tamsin.app" --shots "$shots" --variant user)
[[ $xvfb == no ]] || args+=(--xvfb)
# The sandbox's own system bus and polkitd, the installed polkit action beside
# the machine's, and the staged prefix read-only at the prefix: the helper
# lies where the action names it.
policy=$staging$prefix/share/polkit-1/actions/com.velmora.install-helper.policy
helper=$(sed -n 's/^VF_INSTALL_HELPER_PATH:INTERNAL=//p' "$cache")
if [[ $helper != "$prefix"/* || ! -x $staging$helper || ! -f $policy ]]; then
  echo "FAILED: install: the installation helper $helper (from $cache) and its polkit action are not in the staged prefix $staging$prefix"
  exit 1
fi
user_road=(--polkit testbed/sandbox/polkit/install-helper-granted.rules --polkit-action "$policy"
           --bind-ro "$staging$prefix" "$prefix")
echo "Installation: starts $(seconds_since "$started") s after run.sh started"
status=0
"$build/testbed/sandbox/vf-sandbox" --await --timeout 60 "${user_road[@]}" -- \
  bash testbed/demo/run-installation.sh "${args[@]}" || status=$?
# The installation's own verdict is its last line; the sandbox runner's own
# failures (125: no namespaces, 126 and 127: nothing to run) have none.
if ((status >= 125 && status <= 127)); then
  echo "FAILED: sandbox runner: exit status $status (see above)"
fi
exit "$status"
