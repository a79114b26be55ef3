#!/bin/sh
# Runs a test program in a network namespace of its own beside four simulated
# printers that answer the UDP set-IP protocol (setip_responder.py):
#
#   client (the program): lo up; bridge sbr1 10.88.1.1/24 (segment 1);
#                         veth scl2 10.88.2.1/24 (segment 2); no default route
#   A  on segment 1: 10.88.1.11/24, MAC 02005E0000A1, "MFG:Velmora;..." device id
#   B  on segment 1: 192.168.77.12/24 (a foreign subnet), MAC 02005E0000B2,
#                    answers by broadcast
#   D  on segment 1: 10.88.1.14/24, MAC 02005E0000D4, another maker's device id
#   C  on segment 2: 10.88.2.13/24, MAC 02005E0000C3
#
# Each responder listens on 0.0.0.0:6000 tied to its eth0 and records every
# datagram in $SETIP_WORKDIR/<a|b|c|d>.jsonl; the program steers it through
# $SETIP_WORKDIR/<a|b|c|d>.mode.json. The responders are stopped by their
# process ids, and the namespaces and the work folder removed, on every path.
set -u
here=$(cd "$(dirname "$0")" && pwd)
prefix="setip-$$"
client="$prefix-h"
printers="a b c d"
# Namespaces an earlier run could not remove (it was killed outright) carry
# the id of a process that no longer exists: remove them first.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^setip-[0-9]+-[a-z]$'); do
    owner=${ns#setip-}
    owner=${owner%-?}
    if ! kill -0 "$owner" 2>/dev/null; then
        ip netns del "$ns" 2>/dev/null
    fi
done
work=$(mktemp -d /tmp/setip-XXXXXX) || exit 1
pids=""
child=""
cleanup() {
    if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    for pid in $pids; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null
    done
    for p in $printers; do
        ip netns del "$prefix-$p" 2>/dev/null
    done
    ip netns del "$client" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# printer <letter> <client end> <address/prefix>
printer() {
    ns="$prefix-$1"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$client" link add "$2" type veth peer name eth0 netns "$ns"
    ip -n "$client" link set "$2" addrgenmode none
    ip -n "$ns" link set eth0 addrgenmode none
    ip -n "$ns" addr add "$3" brd + dev eth0
    ip -n "$ns" link set eth0 up
}

setup() {
    set -e
    ip netns add "$client"
    ip -n "$client" link set lo up
    ip -n "$client" link add sbr1 type bridge
    ip -n "$client" link set sbr1 addrgenmode none
    ip -n "$client" addr add 10.88.1.1/24 brd + dev sbr1
    ip -n "$client" link set sbr1 up
    printer a sva 10.88.1.11/24
    printer b svb 192.168.77.12/24
    printer d svd 10.88.1.14/24
    for end in sva svb svd; do
        ip -n "$client" link set "$end" master sbr1 up
    done
    printer c scl2 10.88.2.13/24
    ip -n "$client" addr add 10.88.2.1/24 brd + dev scl2
    ip -n "$client" link set scl2 up
    set +e
}

# respond <letter> <responder arguments...>
respond() {
    p=$1
    shift
    ip netns exec "$prefix-$p" /usr/bin/python3 "$here/setip_responder.py" --device eth0 \
        --record "$work/$p.jsonl" --mode "$work/$p.mode.json" --ready "$work/$p.ready" "$@" &
    pids="$pids $!"
}

if ! (setup); then
    echo "setip_netns.sh: namespace set-up failed" >&2
    exit 1
fi
respond a --name VLM-A --desc "Segment one" --mac 02005E0000A1 --ip 10.88.1.11 --gateway 10.88.1.1 \
    --devid "MFG:Velmora;CMD:PCL;MDL:TestJet A;CLS:PRINTER;"
respond b --name VLM-B --desc "Foreign subnet" --mac 02005E0000B2 --ip 192.168.77.12 --gateway 192.168.77.1 \
    --devid "MFG:Velmora;MDL:TestJet B;" --broadcast
respond d --name ACME-D --desc "Another maker" --mac 02005E0000D4 --ip 10.88.1.14 --gateway 10.88.1.1 \
    --devid "MFG:Acme;MDL:Other D;"
respond c --name VLM-C --desc "Segment two" --mac 02005E0000C3 --ip 10.88.2.13 --gateway 10.88.2.1 \
    --devid "MFG:Velmora;MDL:TestJet C;"
tries=0
for p in $printers; do
    while [ ! -e "$work/$p.ready" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            echo "setip_netns.sh: responder $p did not start" >&2
            exit 1
        fi
        sleep 0.05
    done
done

# The program runs in the background so that a signal to this script stops
# it (by its pid) and still removes everything.
SETIP_WORKDIR="$work" ip netns exec "$client" "$@" &
child=$!
wait "$child"
status=$?
child=""
exit $status
