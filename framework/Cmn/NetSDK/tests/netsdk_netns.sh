#!/bin/sh
# Runs a test program inside a network namespace of its own, wired by a veth
# pair to a second namespace that plays the peer:
#
#   A (the program):  lo up; nsa0 up: 10.77.0.1/24, 10.77.1.1/16, fe80::a1/64,
#                     2001:db8:77::1/64, default route;
#                     nsa1 down: 10.78.0.1/24, 2001:db8:78::1/64
#                     nsa2 up without carrier (its peer stays down):
#                     10.79.0.1/24, fe80::a2/64
#   B (the peer):     nsb0 up: 10.77.0.2/24, fe80::b1/64; nsb1 (nsa1's peer);
#                     nsb2 (nsa2's peer) down
#
# No address is generated automatically and duplicate-address detection is
# off, so the address lists are fixed before the program starts. Both
# namespaces are removed on every path. The program finds the peer's name in
# NETSDK_PEER_NS.
set -u
a="netsdk-$$-a"
b="netsdk-$$-b"
# Namespaces that an earlier run could not remove (it was killed outright)
# carry the id of a process that no longer exists: remove them first.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^netsdk-[0-9]+-[ab]$'); do
    owner=${ns#netsdk-}
    owner=${owner%-?}
    if ! kill -0 "$owner" 2>/dev/null; then
        ip netns del "$ns" 2>/dev/null
    fi
done
cleanup() {
    ip netns del "$a" 2>/dev/null
    ip netns del "$b" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
child=""
stop() {
    if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    exit "$1"
}

setup() {
    set -e
    ip netns add "$a"
    ip netns add "$b"
    ip -n "$a" link set lo up
    ip -n "$b" link set lo up
    ip -n "$a" link add nsa0 type veth peer name nsb0 netns "$b"
    ip -n "$a" link add nsa1 type veth peer name nsb1 netns "$b"
    ip -n "$a" link add nsa2 type veth peer name nsb2 netns "$b"
    for dev in nsa0 nsa1 nsa2; do
        ip -n "$a" link set "$dev" addrgenmode none
    done
    for dev in nsb0 nsb1 nsb2; do
        ip -n "$b" link set "$dev" addrgenmode none
    done
    ip -n "$a" addr add 10.77.0.1/24 brd + dev nsa0
    ip -n "$a" addr add 10.77.1.1/16 brd + dev nsa0
    ip -n "$a" addr add fe80::a1/64 dev nsa0 nodad
    ip -n "$a" addr add 2001:db8:77::1/64 dev nsa0 nodad
    ip -n "$a" addr add 10.78.0.1/24 dev nsa1
    ip -n "$a" addr add 2001:db8:78::1/64 dev nsa1 nodad
    ip -n "$a" addr add 10.79.0.1/24 dev nsa2
    ip -n "$a" addr add fe80::a2/64 dev nsa2 nodad
    ip -n "$b" addr add 10.77.0.2/24 brd + dev nsb0
    ip -n "$b" addr add fe80::b1/64 dev nsb0 nodad
    ip -n "$a" link set nsa0 up
    ip -n "$a" link set nsa2 up
    ip -n "$b" link set nsb0 up
    ip -n "$b" link set nsb1 up
    ip -n "$a" route add default dev nsa0
    set +e
}

if ! (setup); then
    echo "netsdk_netns.sh: namespace set-up failed" >&2
    exit 1
fi
# The program runs in the background so that a signal to this script stops
# it (by its pid) and still removes the namespaces.
NETSDK_PEER_NS="$b" ip netns exec "$a" "$@" &
child=$!
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM
wait "$child"
exit $?
