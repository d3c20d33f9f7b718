#!/usr/bin/env bash
# Runs a command on a private Xvfb. The server picks a free display itself
# (-displayfd), so that tests started side by side never share or race for one.
set -u
# The toolkit's own allocations outlive the tests; leaks of ours show in the other suites.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export NO_AT_BRIDGE=1
fifo=$(mktemp -u "${TMPDIR:-/tmp}/zelt-xvfb.XXXXXX")
mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
server=$!
display=""
read -r -t 20 display <"$fifo"
rm -f "$fifo"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null
# A server that does not end within 5 s is ended at once: the command's
# status is what counts.
for _ in $(seq 50); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
kill -9 "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
