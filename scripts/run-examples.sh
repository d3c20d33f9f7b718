#!/usr/bin/env bash
# Plays every program of examples/ with zelt-run, on the port given as the
# first argument or, without one, on the built-in generator emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
port=${1:-}
if [ -z "$port" ]; then
  port=$PWD/build/generator
  log=build/gensim.log
  # A link left by an emulator that was killed; the emulator never replaces a path itself.
  if [ -L "$port" ]; then rm -f "$port"; fi
  "$bin/zelt-gensim" --link "$port" > "$log" &
  sim=$!
  trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
  echo "Generator emulator on $(head -n 1 "$log"); it logs every command to $log"
fi
for program in examples/*.frq; do
  echo "== $program"
  "$bin/zelt-run" --port "$port" "$program" || exit $?
done
