#!/usr/bin/env bash
# Opens the window playing the first example. Without PORT (or a port stored
# in build/bin/zelt.cfg) the generator emulator zelt-gensim stands in for the
# generator. On a machine without a display it plays the examples headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
cfg=$bin/zelt.cfg
link=$PWD/build/generator
port=${1:-}

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: playing the examples with the headless runner instead."
  exec bash scripts/run-examples.sh "$port"
fi

stored=$( { sed -n 's/^port=//p' "$cfg" 2>/dev/null || true; } | head -n 1)
if [ -z "$port" ] && [ -n "$stored" ] && [ "$stored" != "$link" ]; then
  port=$stored
fi
if [ -z "$port" ]; then
  port=$link
  # A link left by an emulator that was killed; the emulator never replaces a path itself.
  if [ -L "$port" ]; then rm -f "$port"; fi
  "$bin/zelt-gensim" --link "$port" > build/gensim.log &
  sim=$!
  trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
  echo "Generator emulator on $(head -n 1 build/gensim.log); it logs every command to build/gensim.log"
fi
# The window reads its port from the settings file beside it.
if [ -f "$cfg" ] && grep -q '^port=' "$cfg"; then
  sed -i "s|^port=.*|port=$port|" "$cfg"
else
  echo "port=$port" >> "$cfg"
fi
"$bin/zelt" -r examples/01-warmup.frq
