#!/usr/bin/env bash
# Runs a command in a network of its own, with a portmapper (rpcbind) of its
# own: VXI-11 servers register with the machine's portmapper, which every
# server and client of the machine shares, so the tests of VXI-11 must not
# share it with the servers of the tests beside them. Needs root (for the
# namespaces); skipped, with the reason, where it cannot have them.
set -u
if [ "${ZELT_OWN_NETWORK:-}" != 1 ]; then
  if ! unshare --net --mount true 2>/dev/null; then
    echo "in-own-network: no network namespace here (it needs root): skipped" >&2
    exit 77
  fi
  exec unshare --net --mount env ZELT_OWN_NETWORK=1 bash "$0" "$@"
fi
rpcbind=$(command -v rpcbind || echo /usr/sbin/rpcbind)
if [ ! -x "$rpcbind" ]; then
  echo "in-own-network: rpcbind is not installed (scripts/install-deps.sh installs it): skipped" >&2
  exit 77
fi
ip link set lo up
# The portmapper's socket, lock and state, and the port locks, apart from the machine's.
mount -t tmpfs tmpfs /run
mkdir -p /run/lock /run/user
export XDG_RUNTIME_DIR=/run/user
echo "in-own-network: starting rpcbind for the tests, in a network of their own" >&2
"$rpcbind" -f &
portmapper=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/111) 2>/dev/null && break
  sleep 0.05
done
"$@"
status=$?
kill "$portmapper" 2>/dev/null
wait "$portmapper" 2>/dev/null
exit $status
