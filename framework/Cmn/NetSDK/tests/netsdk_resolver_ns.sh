#!/bin/sh
# Runs a test program in a private mount and host-name namespace whose name
# service reads only the test's own nsswitch.conf, hosts and services files, so
# that no lookup leaves the machine. The host name is fixed to
# "netsdk-host.example.test", which makes "example.test" the local domain. The
# namespaces exist before the program starts (its logging library starts
# threads before main).
set -eu
data="$(dirname "$(readlink -f "$0")")/data"
exec unshare --mount --uts --propagation private /bin/sh -eu -c '
    mount --bind "$1/netsdk_nsswitch.conf" /etc/nsswitch.conf
    mount --bind "$1/netsdk_hosts" /etc/hosts
    mount --bind "$1/netsdk_services" /etc/services
    hostname netsdk-host.example.test
    shift
    exec "$@"
' netsdk-resolver "$data" "$@"
