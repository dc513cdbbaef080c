#!/usr/bin/env bash
# Opens the client beside a development node: starts tavix-devnode when nothing listens
# on 127.0.0.1:8185 and stops it when the client's window closes. With NODE=none the
# client opens alone.
#   scripts/run-with-devnode.sh CLIENT DEVNODE
set -uo pipefail
client=$1
devnode=$2

if [ "${NODE:-devnode}" = none ]; then
  exec "$client"
fi

listening() { (exec 3<>/dev/tcp/127.0.0.1/8185) 2>/dev/null; }

if listening; then
  echo "[run] a node already listens on 127.0.0.1:8185; opening the client against it"
  exec "$client"
fi

# The node prints its token itself, to this terminal only.
"$devnode" &
node=$!
stop_node() {
  if kill -0 "$node" 2>/dev/null; then
    kill -TERM "$node"
    wait "$node"
  fi
}
trap stop_node EXIT INT TERM

# Open the client once the node answers; give up if the node ends instead.
until listening; do
  if ! kill -0 "$node" 2>/dev/null; then
    echo "[run] the development node did not start" >&2
    exit 1
  fi
  sleep 0.1
done

"$client"
