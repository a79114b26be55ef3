#!/usr/bin/env bash
# Checks that the source tree keeps its layers: the platform layers know nothing of
# the framework or the crypto library, the crypto library knows nothing of the
# framework, and every header is included by its path from the top of the tree.
set -uo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top" || exit 2
status=0
report() {
  local what=$1 hits=$2
  if [ -n "$hits" ]; then
    printf '%s:\n%s\n' "$what" "$hits"
    status=1
  fi
}
sources() { find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) 2>/dev/null; }
grep_includes() { local pattern=$1; shift; sources "$@" | xargs -r grep -nHE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$pattern" || true; }

report "platform/ includes the framework or the crypto library" "$(grep_includes '(framework|DoZA)/' platform)"
report "DoZA/ includes the framework" "$(grep_includes 'framework/' DoZA)"
report "relative includes" "$(grep_includes '\.\./' platform framework DoZA report_tool installer_host plugins testbed fuzz bench)"
[ $status -eq 0 ] && echo "layers: ok"
exit $status
