#!/usr/bin/env bash
# Checks the Debian package in BUILD_DIR (build-package) the way a user
# meets it: lintian and the desktop validators, then an install with
# apt-get, the installed programs run from a folder outside the source tree,
# and a removal that must leave nothing behind. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
deb=$(ls "$PWD/$build"/zelt_*.deb)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
tools_needed=(lintian desktop-file-utils appstream xdotool x11-utils xvfb)
missing=()
for p in "${tools_needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /'

step "lintian"
lintian --fail-on error --display-info "$deb"
arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  # Not installed here: its runner, unpacked, checks an example under qemu-user.
  step "a package for $arch: lintian, and its zelt-run unpacked"
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  "$unpacked/usr/bin/zelt-run" --version
  "$unpacked/usr/bin/zelt-run" --check --port emulator examples/01-warmup.frq
  exit 0
fi

if dpkg-query -W zelt >/dev/null 2>&1; then fail "a zelt package is installed already; remove it first"; fi
step "install"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > /dev/null
dpkg -L zelt > /tmp/zelt-package-files
work=$(mktemp -d)
sim=""; xvfb=""; win=""
cleanup() {
  for p in $win $sim $xvfb; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step "the service"
grep -qx /etc/zelt/serve.conf <(dpkg-query -W -f='${Conffiles}\n' zelt | awk 'NF {print $1}') ||
  fail "/etc/zelt/serve.conf is no conffile"
grep -q '^ZELT_SERVE=127.0.0.1:5025$' /etc/zelt/serve.conf || fail "the service does not serve loopback alone as shipped"
instance="zelt-serve@$(systemd-escape --path /dev/ttyUSB0).service"
systemd-analyze verify "$instance" 2>&1 | tee "$work/verify.out"
if [ -s "$work/verify.out" ]; then fail "systemd-analyze verify has objections"; fi
systemd-analyze security --offline=yes /lib/systemd/system/zelt-serve@.service > "$work/security.out" || true
exposure=$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p' "$work/security.out")
echo "systemd-analyze security: exposure $exposure (0 is the least, 10 the most)"
grep '✗' "$work/security.out" | sed -E 's/ +/ /g; s/^/  /'
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }' || fail "the service's exposure ($exposure) is above 2.5"

step "validators"
desktop-file-validate /usr/share/applications/org.zeltproject.Zelt.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.zeltproject.Zelt.metainfo.xml
grep -q '^50:text/x-zelt-program:\*\.frq$' /usr/share/mime/globs2 || fail "the file type is not registered"
for page in zelt zelt-run zelt-gensim; do
  man -w "$page" > /dev/null || fail "no manual page for $page"
done

# Everything below runs from an empty folder, as a user whose settings and
# runtime folders are fresh, so that nothing of the source tree can be found.
cd "$work"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

step "versions"
for p in zelt zelt-run zelt-gensim; do
  out=$(/usr/bin/$p --version)
  [ "$out" = "$p $(dpkg-query -W -f='${Version}' zelt)" ] || fail "$p --version says '$out'"
done

step "zelt-run against zelt-gensim"
/usr/bin/zelt-gensim --link "$work/generator" > "$work/gensim.log" &
sim=$!
for _ in $(seq 100); do [ -e "$work/generator" ] && break; sleep 0.1; done
[ -e "$work/generator" ] || fail "the emulator made no port"
/usr/bin/zelt-run --port "$work/generator" /usr/share/zelt/examples/01-warmup.frq > "$work/run.out" 2> "$work/run.err"
grep -q "^Status          : stopped$" "$work/run.out" || fail "the run did not end: $(tail -n 3 "$work/run.out")"
[ -x /usr/libexec/zelt/zelt-guard ] || fail "no guardian in /usr/libexec/zelt"
if grep -q "no guardian" "$work/run.err"; then fail "the installed runner found no guardian: $(cat "$work/run.err")"; fi
[ "$(wc -l < "$work/gensim.log")" -gt 5 ] || fail "the emulator received no program"

step "the window under Xvfb"
Xvfb -displayfd 3 -screen 0 1024x768x24 3> "$work/display" 2> /dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export NO_AT_BRIDGE=1
mkdir -p "$HOME/.config/zelt"
echo "port=$work/generator" > "$HOME/.config/zelt/zelt.cfg"
/usr/bin/zelt > "$work/zelt.log" 2>&1 &
win=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Untitled - Zelt$' | head -n 1) || fail "the window did not open"
xprop -len 1000000 -id "$wid" _NET_WM_ICON | grep -q 'Icon (256 x 256)' || fail "the window has not the installed 256 px icon"
xdotool windowfocus --sync "$wid"

# File, Open Example..., then the first example.
xdotool key --delay 200 alt+f e
timeout 30 xdotool search --sync --name '^Open Example$' > /dev/null || fail "no Open Example dialog"
sleep 0.5
xdotool key Return
timeout 30 xdotool search --sync --name '^01-warmup.frq \(example\) - Zelt$' > /dev/null ||
  fail "the example did not open"

# Help, Help... opens the installed book.
xdotool windowfocus --sync "$wid"
xdotool key --delay 200 alt+h h
timeout 30 xdotool search --sync --name '^Help: ' > /dev/null || fail "the help book did not open"
kill "$win"; wait "$win" 2>/dev/null || true; win=""
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""
[ ! -e "$work/generator" ] || fail "the emulator left its link behind"

step "remove"
cd /
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq zelt > /dev/null
! dpkg-query -W -f='${Status}' zelt 2>/dev/null | grep -q installed || fail "zelt is still installed"
left=0
while read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done < /tmp/zelt-package-files
for f in /usr/share/zelt /usr/share/doc/zelt /usr/bin/zelt.cfg; do
  if [ -e "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done
[ "$left" -eq 0 ] || fail "the removal left files behind"
step "package checked"
