#!/usr/bin/env bash
# Checks that the source tree keeps its layers: the platform layers know nothing of
# the framework or the crypto library, the crypto library knows nothing of the
# framework, every header is included by its path from the top of the tree, and
# the report tool's roads include one another one way only:
#
#   app/                                  may include every road
#   xml/ http/ usb/ wireless/ net/        include support/ (and their own folder) only
#   support/                              includes no road
#
# so no road includes app/, usb/ and net/ never include http/, and every source
# file of report_tool/ lives in one of these folders.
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

# The report tool's roads.
alternatives() { local IFS='|'; echo "$*"; }
middle_roads=(xml http usb wireless net)
report "report_tool/ holds a source file outside its roads' folders" \
  "$(sources report_tool | grep -vE "^report_tool/($(alternatives app support "${middle_roads[@]}"))/" | sort)"
report "a road includes app/" "$(grep_includes 'report_tool/app/' "${middle_roads[@]/#/report_tool/}" report_tool/support)"
report "support/ includes a road" "$(grep_includes "report_tool/($(alternatives "${middle_roads[@]}"))/" report_tool/support)"
crossings=()
for road in "${middle_roads[@]}"; do
  others=()
  for other in "${middle_roads[@]}"; do [ "$other" = "$road" ] || others+=("$other"); done
  crossings+=("$(grep_includes "report_tool/($(alternatives "${others[@]}"))/" "report_tool/$road")")
done
report "a road includes another road than support/ (only app/ brings them together)" \
  "$(printf '%s\n' "${crossings[@]}" | sed '/^$/d')"
[ $status -eq 0 ] && echo "layers: ok"
exit $status
