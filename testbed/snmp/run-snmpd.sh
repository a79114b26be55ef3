#!/bin/sh
# Starts the test agent outside a test program (demos, manual checks).
#   run-snmpd.sh start WORKDIR [PORT]   prints the port; the agent's pid is in WORKDIR/snmpd.pid
#   run-snmpd.sh stop WORKDIR           stops the agent by its pid
# Loopback only; never port 161 outside a network namespace of your own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop WORKDIR [PORT]" >&2; exit 2; }
case "$cmd" in
start)
  port=${3:-16161}
  [ "$port" != 161 ] || { echo "refusing port 161" >&2; exit 2; }
  mkdir -p "$dir/persist"
  cp "$here/pass.sh" "$dir/pass.sh"
  /usr/bin/python3 "$here/snmpd_conf.py" "$dir" "udp:127.0.0.1:$port,udp6:[::1]:$port" > "$dir/snmpd.conf"
  MIBS= SNMP_PERSISTENT_DIR="$dir/persist" SNMPCONFPATH="$dir" HOME="$dir" \
    /usr/sbin/snmpd -C -c "$dir/snmpd.conf" -Lf "$dir/snmpd.log" -p "$dir/snmpd.pid" \
    -I -smux,interfaces,ifTable,ifXTable
  i=0
  until MIBS= SNMP_PERSISTENT_DIR="$dir/persist" SNMPCONFPATH="$dir" HOME="$dir" \
        snmpget -v2c -c tundra -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1; do
    i=$((i+1)); [ $i -lt 50 ] || { echo "snmpd did not answer" >&2; exit 1; }
    sleep 0.1
  done
  echo "$port"
  ;;
stop)
  [ -f "$dir/snmpd.pid" ] && kill "$(cat "$dir/snmpd.pid")" 2>/dev/null || true
  ;;
*) echo "unknown command $cmd" >&2; exit 2 ;;
esac
