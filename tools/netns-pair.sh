#!/usr/bin/env bash
# Makes (up) or removes (down) two network namespaces joined by a veth pair, for
# running the camera emulator and a host with no traffic outside the machine:
#   host side:   namespace $HOST_NS,   interface veth-host, $HOST_IP/16
#   camera side: namespace $CAMERA_NS, interface veth-cam,  $CAMERA_IP/16
# Both sides get a route for 255.255.255.255 so that broadcast discovery works, and
# one for 224.0.0.0/4 so that multicast streams leave by the pair. MTU, when set,
# is the MTU of both veth ends (e.g. 9000 for jumbo frames).
# Needs root and iproute2.
set -euo pipefail

HOST_NS=${HOST_NS:-tavric-host}
CAMERA_NS=${CAMERA_NS:-tavric-cam}
HOST_IP=${HOST_IP:-169.254.10.1}
CAMERA_IP=${CAMERA_IP:-169.254.10.2}
PREFIX=${PREFIX:-16}
MTU=${MTU:-}

up() {
    ip netns add "$HOST_NS"
    ip netns add "$CAMERA_NS"
    ip -n "$HOST_NS" link add veth-host type veth peer name veth-cam netns "$CAMERA_NS"
    ip -n "$HOST_NS" link set lo up
    ip -n "$CAMERA_NS" link set lo up
    ip -n "$HOST_NS" addr add "$HOST_IP/$PREFIX" dev veth-host
    ip -n "$CAMERA_NS" addr add "$CAMERA_IP/$PREFIX" dev veth-cam
    ip -n "$HOST_NS" link set veth-host up
    ip -n "$CAMERA_NS" link set veth-cam up
    ip -n "$HOST_NS" route add 255.255.255.255/32 dev veth-host
    ip -n "$CAMERA_NS" route add 255.255.255.255/32 dev veth-cam
    ip -n "$HOST_NS" route add 224.0.0.0/4 dev veth-host
    ip -n "$CAMERA_NS" route add 224.0.0.0/4 dev veth-cam
    if [ -n "$MTU" ]; then
        ip -n "$HOST_NS" link set dev veth-host mtu "$MTU"
        ip -n "$CAMERA_NS" link set dev veth-cam mtu "$MTU"
    fi
    echo "host:   ip netns exec $HOST_NS ...   ($HOST_IP on veth-host)"
    echo "camera: ip netns exec $CAMERA_NS ... ($CAMERA_IP on veth-cam)"
}

down() {
    # Deleting a namespace removes its end of the veth pair, and with it the other end.
    ip netns del "$CAMERA_NS" 2>/dev/null || true
    ip netns del "$HOST_NS" 2>/dev/null || true
}

case "${1:-}" in
    up) up ;;
    down) down ;;
    *) echo "usage: $0 up|down   (env: HOST_NS CAMERA_NS HOST_IP CAMERA_IP PREFIX MTU)" >&2; exit 2 ;;
esac
