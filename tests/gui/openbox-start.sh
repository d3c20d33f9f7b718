#!/usr/bin/env bash
# The window's first size under a window manager (openbox), as users start
# it: twenty starts, each after the last one was killed. Run on a private
# Xvfb by with-xvfb.sh; $1 is the folder of the built programs.
set -u
bin=$1
starts=${ZELT_OPENBOX_STARTS:-20}
dir=$(mktemp -d "${TMPDIR:-/tmp}/zelt-openbox.XXXXXX")
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# A copy of its own, so that the settings beside it are this test's.
cp "$bin/zelt" "$dir/"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
small=0
for i in $(seq "$starts"); do
  printf 'port=emulator\n' >"$dir/zelt.cfg"
  HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run \
    "$dir/zelt" >/dev/null 2>&1 &
  pid=$!
  w=$(timeout 20 xdotool search --sync --onlyvisible --name '^Untitled - Zelt$' 2>/dev/null | head -1)
  # The window manager's own word on the size comes after the window maps,
  # and the window's late layout after that.
  sleep 1.5
  size=$(xwininfo -id "${w:-0}" 2>/dev/null | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w + 0, h + 0}')
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  read -r width height <<<"$size"
  if [ "$width" -lt 600 ] || [ "$height" -lt 400 ]; then
    small=$((small + 1))
    echo "openbox-start: start $i opened at ${width}x${height}"
  fi
done
if [ "$small" -ne 0 ]; then
  echo "openbox-start: $small of $starts starts opened below 600x400"
  exit 1
fi
echo "openbox-start: $starts starts, each at its size"
