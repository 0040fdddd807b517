#!/bin/bash
# Runs a Windows test program under Wine with the loopback peer
# (net_peer.py) beside it; the program finds the peer's port in
# ZORVIK_NET_PEER_PORT. The peer is ended by its process id.
set -u
here=$(dirname "$(readlink -f "$0")")
port_file=$(mktemp)
rm -f "$port_file"
python3 "$here/net_peer.py" --port-file "$port_file" &
peer=$!
for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    sleep 0.1
done
if [ ! -s "$port_file" ]; then
    echo "the network peer did not start" >&2
    kill "$peer" 2>/dev/null
    exit 1
fi
ZORVIK_NET_PEER_PORT=$(cat "$port_file")
export ZORVIK_NET_PEER_PORT
rm -f "$port_file"
status=0
"$here/../../../cmake/wine-run.sh" "$@" || status=$?
kill "$peer" 2>/dev/null
wait "$peer" 2>/dev/null
exit $status
