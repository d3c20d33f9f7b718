#!/usr/bin/env bash
# The Windows build's tests under Wine, each part in a Wine prefix of its own
# that goes at the end:
#   unit      zelt-tests.exe: the language, the engine on the in-process
#             emulator, the built-in generator and the parts around them
#   link      zelt-run.exe on a COM port mapped to the Linux emulator's
#             pseudo-terminal: every example puts the same bytes on the wire
#             as the Linux zelt-run; a missing port, Ctrl+C and a pulled-out
#             adapter end as they should
#   window    the preview's labels show in its pixels; zelt.exe -r FILE on
#             Xvfb plays on a mapped COM port
#   installer the installer installs silently, zelt.exe --version answers,
#             .frq files open in Zelt, and the uninstaller leaves nothing
#
#   tests/windows/run.sh [WINDOWS_BUILD [LINUX_BUILD]]   (build-windows, build)
#   ZELT_WINDOWS_TESTS="unit link"  runs only those parts
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "${1:-$root/build-windows}" && pwd)
lin=$(cd "${2:-$root/build}" && pwd)
# The version the build carries, as CMakeLists.txt gives it.
version=$(sed -nE 's/^project\(Zelt VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
parts=${ZELT_WINDOWS_TESTS:-unit link window installer}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelt-wine.XXXXXX")
prefixes=()
servers=()
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${prefixes[@]}"; do WINEPREFIX=$p $wineserver -k >/dev/null 2>&1; done
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "${ZELT_KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "  ok    $*"; }
fail() { failed=$((failed + 1)); echo "  FAIL  $*"; }
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# A new prefix in $prefix, with its own server kept running, so that each
# program starts in half a second instead of three. A second argument is a
# registry value to add first, as "KEY|NAME|TYPE|DATA".
newPrefix() {
  local p=$scratch/prefix-$1
  mkdir -p "$p"
  prefixes+=("$p")
  WINEPREFIX=$p $wine wineboot --init >/dev/null 2>&1
  if [ -n "${2:-}" ]; then
    local key name type data
    IFS='|' read -r key name type data <<<"$2"
    WINEPREFIX=$p $wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1
  fi
  # Until the new prefix has settled (its fonts among the rest), a window
  # program can find no font at all.
  WINEPREFIX=$p $wineserver -w
  WINEPREFIX=$p $wineserver -f -p >/dev/null 2>&1 &
  servers+=($!)
  prefix=$p
}

# Z:\path\to\file for a Linux path.
winPath() { echo "Z:${1//\//\\}"; }

# Starts a Linux emulator logging to $1: its pseudo-terminal in $emuPty,
# its process in $emuPid.
startEmulator() {
  "$lin/bin/zelt-gensim" >"$1" 2>&1 &
  emuPid=$!
  pids+=("$emuPid")
  local deadline=$((SECONDS + 10))
  until head -1 "$1" 2>/dev/null | grep -q '^/dev/'; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
  emuPty=$(head -1 "$1")
}

# The commands an emulator logged, without their times.
wireOf() { tail -n +2 "$1" | sed -E 's/^\+[0-9.]+s //'; }

waitFor() { # seconds, then a command that must come true
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

unitTests() {
  echo "unit: zelt-tests.exe"
  local out=$scratch/unit.log
  newPrefix unit
  local p=$prefix
  (cd "$root" && WINEPREFIX=$p timeout 600 $wine "$win/bin/zelt-tests.exe" --gtest_brief=1 >"$out" 2>&1)
  local status=$?
  # 53 is Wine's own "could not load kernel32.dll": it started nothing, once
  # in a new prefix. Not a result of the tests: they are started again.
  if [ $status -eq 53 ] && ! grep -q '^\[==========\]' "$out"; then
    echo "  (Wine started nothing: $(head -1 "$out"); again)"
    (cd "$root" && WINEPREFIX=$p timeout 600 $wine "$win/bin/zelt-tests.exe" --gtest_brief=1 >"$out" 2>&1)
    status=$?
  fi
  grep -E '^\[  (PASSED|FAILED) |^\[==========\]' "$out" | sed 's/^/        /'
  if [ $status -ne 0 ]; then
    grep -E -B5 '^\[  FAILED  \]' "$out" | head -60
    # Not a test's failure when none ran: what Wine said instead.
    grep -q '^\[==========\]' "$out" || head -20 "$out"
    fail "zelt-tests.exe (status $status)"
  else
    pass "zelt-tests.exe: $(grep -oE '[0-9]+ tests?' "$out" | tail -1)"
  fi
}

linkTests() {
  echo "link: zelt-run.exe on mapped COM ports"
  newPrefix link
  local p=$prefix
  local n=3
  for example in "$root"/examples/*.frq; do
    local name
    name=$(basename "$example" .frq)
    local simL=$scratch/$name.linux simW=$scratch/$name.wine ptyL ptyW
    startEmulator "$simL" && ptyL=$emuPty && startEmulator "$simW" && ptyW=$emuPty || {
      fail "$name: no emulator"
      continue
    }
    n=$((n + 1))
    ln -sfn "$ptyW" "$p/dosdevices/com$n"
    "$lin/bin/zelt-run" --port "$ptyL" "$example" >/dev/null 2>&1 &
    local linux=$!
    WINEPREFIX=$p timeout 300 $wine "$win/bin/zelt-run.exe" --port "COM$n" "$(winPath "$example")" >/dev/null 2>&1
    local status=$?
    wait $linux
    # The emulators log each command as it ends: give the last one a moment.
    sleep 0.2
    if [ $status -eq 0 ] && [ -n "$(wireOf "$simW")" ] && diff <(wireOf "$simL") <(wireOf "$simW") >"$scratch/$name.diff"; then
      pass "$name: the same $(wireOf "$simW" | wc -l) commands as on Linux (COM$n)"
    else
      fail "$name: status $status; the wire differs from Linux:"
      head -20 "$scratch/$name.diff"
    fi
  done

  local out=$scratch/missing.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM99 "$(winPath "$root/examples/01-warmup.frq")" >"$out" 2>&1
  local status=$?
  check "a port that does not exist: status 2 and the system's words" \
    test $status -eq 2 -a -n "$(grep -E '^zelt-run: cannot open the port COM99: .+' "$out")"

  out=$scratch/help.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --help >"$out" 2>&1
  check "--help speaks of COM ports and Ctrl+Break, not of /dev or SIGHUP" \
    test -n "$(grep -F 'such as COM12' "$out")" -a -n "$(grep -F 'Ctrl+Break' "$out")" -a -z "$(grep -E '/dev/|SIGHUP' "$out")"
  out=$scratch/nope.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port emulator 'C:\nope.frq' >"$out" 2>&1
  check "a path's backslashes are printed as they are" grep -qF 'C:\nope.frq' "$out"

  # Windows' reserved names are devices wherever they stand, with any extension.
  local reserved
  for reserved in CON NUL aux.frq 'C:\com1.txt' Lpt2; do
    timeout 30 env WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --check "$reserved" >"$scratch/reserved.out" 2>&1 </dev/null
    status=$?
    check "--check $reserved is refused as a device, at once" \
      test $status -eq 2 -a -n "$(grep -F 'not a regular file' "$scratch/reserved.out")"
  done

  out=$scratch/emulator.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port emulator "$(winPath "$root/examples/01-warmup.frq")" >"$out" 2>&1
  check "the built-in emulator plays an example" grep -q 'Status          : stopped' "$out"

  # Port names as Windows takes them: in any case, and with the old colon.
  local spelt=$scratch/spelt.sim
  startEmulator "$spelt"
  ln -sfn "$emuPty" "$p/dosdevices/com22"
  local spelling
  for spelling in com22 COM22: Com22:; do
    WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port "$spelling" "$(winPath "$root/examples/01-warmup.frq")" >"$scratch/spelt.out" 2>&1
    status=$?
    check "the port spelt $spelling plays" test $status -eq 0
  done
  # COM1 to COM9 name the device itself wherever a file is named.
  ln -sfn "$emuPty" "$p/dosdevices/com3"
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM3 --log COM3 "$(winPath "$root/examples/01-warmup.frq")" >"$scratch/logport.out" 2>&1
  status=$?
  check "a log on the generator's port is refused" \
    test $status -eq 2 -a -n "$(grep -F 'cannot write the log COM3: it is a device, not a file' "$scratch/logport.out")"

  # A portable copy reads the port from the zelt.cfg beside it.
  local portable=$scratch/portable-run
  mkdir -p "$portable"
  cp "$win/bin/zelt-run.exe" "$portable/"
  printf 'port=emulator\n' >"$portable/zelt.cfg"
  WINEPREFIX=$p $wine "$portable/zelt-run.exe" "$(winPath "$root/examples/01-warmup.frq")" >"$scratch/portable.out" 2>&1
  status=$?
  check "zelt-run.exe takes its port from the zelt.cfg beside it" \
    test $status -eq 0 -a -n "$(grep 'Status          : stopped' "$scratch/portable.out")"

  # A user's profile often has letters outside the ANSI code page.
  local odd=$scratch/Prøgrams-Ω
  mkdir -p "$odd"
  cp "$root/examples/01-warmup.frq" "$odd/wärm-Ω.frq"
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port emulator --log "$(winPath "$odd/lög-Ω.csv")" \
    "$(winPath "$odd/wärm-Ω.frq")" >"$scratch/odd.out" 2>&1
  status=$?
  check "a program and a log under a name outside the ANSI code page" \
    test $status -eq 0 -a "$(wc -l <"$odd/lög-Ω.csv" 2>/dev/null)" = 10

  # Ctrl+C: Wine hands a SIGINT to the program as the console's Ctrl+C.
  local sim=$scratch/ctrlc.sim pty
  startEmulator "$sim"
  pty=$emuPty
  ln -sfn "$pty" "$p/dosdevices/com20"
  out=$scratch/ctrlc.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM20 "$(winPath "$root/examples/05-channel-b.frq")" >"$out" 2>&1 &
  local runner=$!
  waitFor 30 grep -q 'B word' "$sim"
  pkill -INT -f 'zelt-run.exe --port COM20'
  wait $runner
  status=$?
  sleep 0.2
  check "Ctrl+C stops the run at rest with status 130" \
    test $status -eq 130 -a "$(wireOf "$sim" | tail -1)" = "O 00  offset level 0 = 100.0 %"

  # Two runs on one COM port: Wine lets both open it; the port's lock lets one.
  sim=$scratch/twice.sim
  startEmulator "$sim"
  ln -sfn "$emuPty" "$p/dosdevices/com25"
  printf 'dwell 60\n1000\n' >"$scratch/long.frq"
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM25 "$(winPath "$scratch/long.frq")" >"$scratch/first.out" 2>&1 &
  runner=$!
  waitFor 30 grep -q 'A word 10737' "$sim"
  out=$scratch/second.out
  local lines
  lines=$(wireOf "$sim" | wc -l)
  WINEPREFIX=$p timeout 60 $wine "$win/bin/zelt-run.exe" --port COM25 "$(winPath "$scratch/long.frq")" >"$out" 2>&1
  status=$?
  check "a second run on a COM port in use is refused, naming the first (status $status)" \
    test $status -eq 2 -a -n "$(grep -E '^zelt-run: cannot open the port COM25' "$out")" \
    -a -n "$(grep -E 'COM25 is in use by zelt-run.exe \(process [0-9]+\)' "$out")"
  check "and nothing of it reached the generator" test "$(wireOf "$sim" | wc -l)" -eq "$lines"
  pkill -INT -f 'zelt-run.exe --port COM25'
  wait $runner
  status=$?
  check "the first run ends as Ctrl+C ends it (status $status)" test $status -eq 130

  # Ended from outside by TerminateProcess (taskkill /F): zelt-run sees
  # nothing of it; its guardian rests the generator.
  sim=$scratch/terminated.sim
  startEmulator "$sim"
  ln -sfn "$emuPty" "$p/dosdevices/com24"
  out=$scratch/terminated.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM24 "$(winPath "$root/examples/05-channel-b.frq")" >"$out" 2>&1 &
  runner=$!
  waitFor 30 grep -q 'B word' "$sim"
  local before
  before=$(wireOf "$sim" | wc -l)
  local t0=$(date +%s%N)
  WINEPREFIX=$p $wine taskkill /F /IM zelt-run.exe >/dev/null 2>&1
  wait $runner
  waitFor 10 test "$(wireOf "$sim" | tail -1)" = "O 00  offset level 0 = 100.0 %"
  local ms=$((($(date +%s%N) - t0) / 1000000))
  # The run plays on until taskkill takes effect: the steps it played meanwhile,
  # then the resting commands, and nothing after them.
  check "TerminateProcess: the guardian rests the generator (${ms} ms after taskkill started)" \
    test "$(wireOf "$sim" | tail -n +$((before + 1)) | tail -n 4 | cut -c1-2 | tr '\n' ' ')" = "t  c  n  O  "

  # An adapter pulled out mid-run: the emulator and its line vanish.
  sim=$scratch/pulled.sim
  startEmulator "$sim"
  pty=$emuPty
  local emulator=$emuPid
  ln -sfn "$pty" "$p/dosdevices/com21"
  out=$scratch/pulled.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM21 "$(winPath "$root/examples/05-channel-b.frq")" >"$out" 2>&1 &
  runner=$!
  waitFor 30 grep -q 'B word' "$sim"
  kill "$emulator"
  local start=$SECONDS
  wait $runner
  status=$?
  check "a pulled-out adapter ends the run with status 2 and says so ($((SECONDS - start)) s)" \
    test $status -eq 2 -a -n "$(grep 'the generator link failed: ' "$out")"

  # Pulled out and plugged in again: the same COM name, a new emulator. A
  # COM name mapped to a pseudo-terminal has no device instance behind it:
  # nothing tells that what comes back is the same adapter, so it is not
  # watched, and the new line hears nothing.
  sim=$scratch/replug.sim
  startEmulator "$sim"
  emulator=$emuPid
  ln -sfn "$emuPty" "$p/dosdevices/com23"
  out=$scratch/replug.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --port COM23 --wait-replug 60 \
    "$(winPath "$root/examples/05-channel-b.frq")" >"$out" 2>&1 &
  runner=$!
  waitFor 30 grep -q 'B word' "$sim"
  rm -f "$p/dosdevices/com23"
  local again=$scratch/replug-again.sim
  startEmulator "$again"
  ln -sfn "$emuPty" "$p/dosdevices/com23"
  kill "$emulator"
  start=$SECONDS
  wait $runner
  status=$?
  sleep 0.5
  check "a COM name with no device instance is not watched, and the line that takes it hears nothing ($((SECONDS - start)) s)" \
    test $status -eq 2 -a -n "$(grep -F 'COM23 is not watched for its return' "$out")" \
    -a -z "$(wireOf "$again")"

  # The SCPI server of the Windows build, driven by PyVISA on Linux over loopback.
  local serveSim=$scratch/serve.sim
  startEmulator "$serveSim"
  ln -sfn "$emuPty" "$p/dosdevices/com25"
  out=$scratch/serve.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --serve 0 --port COM25 >"$out" 2>&1 &
  local server=$!
  waitFor 60 grep -q 'serving SCPI on' "$out"
  local servePort
  servePort=$(sed -nE 's/.*serving SCPI on [0-9.]+:([0-9]+).*/\1/p' "$out" | head -1)
  local answers=$scratch/serve.answers
  /usr/bin/python3 -W ignore - "$servePort" >"$answers" 2>&1 <<'PY'
import sys, pyvisa
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP::127.0.0.1::%s::SOCKET" % sys.argv[1], read_termination="\n",
                        write_termination="\n", timeout=30000)
print(inst.query("*IDN?"))
inst.write_binary_values("PROG:DATA ", b"dwell 0.2\n440\n880\n", datatype="B")
print(inst.query("PROG:CHEC?"))
inst.write("INIT")
print(inst.query("*OPC?"), inst.query("STAT:RUN?"))
inst.close()
PY
  pkill -INT -f 'zelt-run.exe --serve' || true
  wait $server
  check "zelt-run.exe --serve answers PyVISA and plays the program it was sent" \
    test "$(head -1 "$answers")" = "Zelt,Tarnix model 2,COM25,$version" \
    -a "$(sed -n 2p "$answers")" = '1,0.400,"OK"' -a "$(sed -n 3p "$answers")" = "1 STOPPED" \
    -a -n "$(wireOf "$serveSim" | grep -F 'A word 9449')" -a "$(wireOf "$serveSim" | tail -1)" = "O 00  offset level 0 = 100.0 %"

  # Ctrl+C while a client waits in *OPC? for an endless run: obeyed at once.
  local waitSim=$scratch/serve-wait.sim
  startEmulator "$waitSim"
  ln -sfn "$emuPty" "$p/dosdevices/com26"
  out=$scratch/serve-wait.out
  WINEPREFIX=$p $wine "$win/bin/zelt-run.exe" --serve 0 --port COM26 >"$out" 2>&1 &
  server=$!
  waitFor 60 grep -q 'serving SCPI on' "$out"
  servePort=$(sed -nE 's/.*serving SCPI on [0-9.]+:([0-9]+).*/\1/p' "$out" | head -1)
  /usr/bin/python3 - "$servePort" >"$scratch/serve-wait.client" 2>&1 <<'PY' &
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
p = b"dwell 0.1\nlabel a\n1000\ngoto a\n"
s.sendall(b"PROG:DATA #2%d" % len(p) + p + b";INIT\n*OPC?\n")
print(s.recv(100))
PY
  local client=$!
  waitFor 30 grep -q 'A word' "$waitSim"
  sleep 0.5
  local t0
  t0=$(date +%s%N)
  pkill -INT -f 'zelt-run.exe --serve 0 --port COM26' || true
  wait $server
  ms=$((($(date +%s%N) - t0) / 1000000))
  wait $client
  check "Ctrl+C ends --serve at rest while a client waits in *OPC? (${ms} ms)" \
    test "$ms" -lt 1000 -a "$(wireOf "$waitSim" | tail -1)" = "O 00  offset level 0 = 100.0 %"
}

windowTest() {
  echo "window: zelt.exe -r on Xvfb"
  newPrefix window
  local p=$prefix
  # The preview's labels, drawn with the system's own text, in its PNG export.
  local plotOut=$scratch/plot.log
  WINEPREFIX=$p "$root/tests/gui/with-xvfb.sh" timeout 120 $wine "$win/bin/zelt-plot-tests.exe" >"$plotOut" 2>&1
  local status=$?
  check "the preview's labels show in its PNG export (zelt-plot-tests.exe)" test $status -eq 0
  grep -A3 'Failure' "$plotOut" | head -20
  local sim=$scratch/window.sim pty
  startEmulator "$sim"
  pty=$emuPty
  ln -sfn "$pty" "$p/dosdevices/com6"
  # A portable copy: its settings beside it name the port.
  local app=$scratch/app
  mkdir -p "$app"
  cp "$win/bin/zelt.exe" "$app/"
  printf 'port=COM6\n' >"$app/zelt.cfg"
  local example=$root/examples/01-warmup.frq
  # The window runs under `timeout`, whose process ends it at the end here,
  # so that the wrapper then takes its Xvfb down too.
  WINEPREFIX=$p "$root/tests/gui/with-xvfb.sh" bash -c 'echo $$ >"$0"; exec timeout 60 "$@"' \
    "$scratch/window.pid" $wine "$app/zelt.exe" -r "$(winPath "$example")" >"$scratch/window.out" 2>&1 &
  local window=$!
  local linuxSim=$scratch/window.linux ptyL
  startEmulator "$linuxSim"
  ptyL=$emuPty
  "$lin/bin/zelt-run" --port "$ptyL" "$example" >/dev/null 2>&1
  sleep 0.2
  local expected
  expected=$(wireOf "$linuxSim" | wc -l)
  waitFor 40 test "$(wireOf "$sim" | wc -l)" -ge "$expected"
  sleep 0.2
  check "zelt.exe -r plays the program on COM6 as zelt-run does on Linux" \
    diff <(wireOf "$linuxSim") <(wireOf "$sim" | head -n "$expected")
  kill "$(cat "$scratch/window.pid")" 2>/dev/null
  wait $window 2>/dev/null

  # A file opened as its association opens it, named outside the ANSI code page.
  local named="$scratch/Mein Programm Ω.frq"
  printf '1000\n' >"$named"
  WINEPREFIX=$p "$root/tests/gui/with-xvfb.sh" bash -c 'echo "$DISPLAY" >"$0.display"; echo $$ >"$0"; exec timeout 60 "$@"' \
    "$scratch/named.pid" $wine "$app/zelt.exe" "$(winPath "$named")" >"$scratch/named.out" 2>&1 &
  window=$!
  waitFor 30 test -s "$scratch/named.pid.display"
  local display
  display=$(cat "$scratch/named.pid.display")
  check "zelt.exe opens a file whose name is outside the ANSI code page" \
    waitFor 40 sh -c "DISPLAY=$display xdotool search --name 'Mein Programm Ω.frq - Zelt' >/dev/null 2>&1"
  # A later start, as a second double-click: its file opens in this window.
  # Before the keys below, while the text is as it was opened: a key that
  # reached the editor would have the window ask to save it first.
  local later="$scratch/later.frq"
  printf '2000\n' >"$later"
  DISPLAY=$display WINEPREFIX=$p timeout 60 $wine "$app/zelt.exe" "$(winPath "$later")" >"$scratch/later.out" 2>&1
  status=$?
  check "a later zelt.exe hands its file to the open window and ends (status $status)" \
    test $status -eq 0
  check "which shows that file" \
    waitFor 20 sh -c "DISPLAY=$display xdotool search --name '^.*later.frq - Zelt$' >/dev/null 2>&1"
  # Enter on the "Generator output" tab, as a user presses it: Windows turns
  # it into IDOK (1), which must not be Exit. The tab is where the first
  # start's 640 x 480 at 96 DPI puts it.
  local wid
  wid=$(DISPLAY=$display xdotool search --name 'later.frq - Zelt' 2>/dev/null | head -1)
  DISPLAY=$display xdotool mousemove --window "$wid" 60 253 click 1 sleep 0.5 key Return >/dev/null 2>&1
  sleep 2
  check "Enter on the output page's tab leaves the window open" \
    sh -c "DISPLAY=$display xdotool search --name 'later.frq - Zelt' >/dev/null 2>&1"
  kill "$(cat "$scratch/named.pid")" 2>/dev/null
  wait $window 2>/dev/null

  # A logout ends a run at once, asking nothing, with the generator at rest.
  local loSim=$scratch/logout.sim
  startEmulator "$loSim"
  ln -sfn "$emuPty" "$p/dosdevices/com8"
  printf 'port=COM8\n' >"$app/zelt.cfg"
  printf 'dwell 600\n1000\n' >"$scratch/logout.frq"
  WINEPREFIX=$p "$root/tests/gui/with-xvfb.sh" bash -c 'echo "$DISPLAY" >"$0.display"; echo $$ >"$0"; exec timeout 60 "$@"' \
    "$scratch/logout.pid" $wine "$app/zelt.exe" -r "$(winPath "$scratch/logout.frq")" >"$scratch/logout.out" 2>&1 &
  window=$!
  waitFor 40 grep -q 'A word 10737' "$loSim"
  display=$(cat "$scratch/logout.pid.display")
  DISPLAY=$display WINEPREFIX=$p $wine wineboot --end-session --force >/dev/null 2>&1
  check "a logout rests the generator at once" waitFor 10 test "$(wireOf "$loSim" | tail -1 | cut -c1-2)" = "O "
  check "and ends the window without a question" \
    waitFor 10 sh -c "! DISPLAY=$display xdotool search --onlyvisible --name 'Zelt' >/dev/null 2>&1"
  kill "$(cat "$scratch/logout.pid")" 2>/dev/null
  wait $window 2>/dev/null

  # A window kept as 640 x 480 at 96 DPI opens as large to the eye at 144 DPI.
  # Set before the prefix settles: a first start with its fonts not yet
  # laid out can find none at all.
  newPrefix dpi 'HKCU\Control Panel\Desktop|LogPixels|REG_DWORD|144'
  local q=$prefix
  local scaled=$scratch/scaled
  mkdir -p "$scaled"
  cp "$win/bin/zelt.exe" "$scaled/"
  printf 'port=emulator\nwindow_x=40\nwindow_y=30\nwindow_width=640\nwindow_height=480\n' >"$scaled/zelt.cfg"
  WINEPREFIX=$q "$root/tests/gui/with-xvfb.sh" bash -c 'echo "$DISPLAY" >"$0.display"; echo $$ >"$0"; exec timeout 60 "$@"' \
    "$scratch/scaled.pid" $wine "$scaled/zelt.exe" >"$scratch/scaled.out" 2>&1 &
  window=$!
  waitFor 30 test -s "$scratch/scaled.pid.display"
  display=$(cat "$scratch/scaled.pid.display")
  waitFor 40 sh -c "DISPLAY=$display xdotool search --onlyvisible --name 'Untitled - Zelt' >/dev/null 2>&1"
  local width
  width=$(DISPLAY=$display xdotool search --onlyvisible --name 'Untitled - Zelt' getwindowgeometry 2>/dev/null |
    sed -nE 's/ *Geometry: ([0-9]+)x[0-9]+/\1/p' | head -1)
  check "at 144 DPI the window kept at 96 DPI opens half as large again (${width:-no} px wide)" \
    test "${width:-0}" -ge 900
  kill "$(cat "$scratch/scaled.pid")" 2>/dev/null
  wait $window 2>/dev/null
}

# The strings of a Windows program's version resource, as "|Key|Value|...|".
versionText() {
  echo "|$(wrestool -x --raw -t 16 "$1" 2>/dev/null | strings -el -n 2 | paste -sd'|')|"
}
export -f versionText

noKey() { ! WINEPREFIX=$1 $wine reg query "$2" >/dev/null 2>&1; }

installerTest() {
  echo "installer: silent install, --version, uninstall"
  newPrefix installer
  local p=$prefix
  local setup
  setup=$(ls "$win"/Zelt-*-win64.exe 2>/dev/null | head -1)
  if [ -z "$setup" ]; then
    fail "no installer in $win: make windows-package first"
    return
  fi
  # The version and its owner in the file properties, as Explorer shows them.
  check "the installer's properties name Zelt $version and its copyright" \
    bash -c "versionText '$setup' | grep -F '|ProductVersion|$version|' | grep -qF '|LegalCopyright|Copyright (c) '"
  check "and so do zelt.exe's" bash -c "versionText '$win/bin/zelt.exe' | grep -F '|ProductVersion|$version|' | grep -qF '|LegalCopyright|Copyright (c) '"
  # The winget manifests of a release of this installer.
  local manifests
  manifests=$(bash "$root/scripts/winget-manifest.sh" "$setup" "https://example.org/$(basename "$setup")" "$scratch/winget")
  check "winget manifests for Zelt $version, with the installer's SHA-256" \
    /usr/bin/python3 - "$manifests" "$version" "$(sha256sum "$setup" | cut -d' ' -f1)" <<'PY'
import glob, sys, yaml
folder, version, sha = sys.argv[1:]
files = {f.rsplit("/", 1)[1]: yaml.safe_load(open(f)) for f in glob.glob(folder + "/*.yaml")}
assert sorted(files) == ["Zelt.Zelt.installer.yaml", "Zelt.Zelt.locale.en-US.yaml", "Zelt.Zelt.yaml"], sorted(files)
assert all(m["PackageIdentifier"] == "Zelt.Zelt" and m["PackageVersion"] == version for m in files.values())
installer = files["Zelt.Zelt.installer.yaml"]["Installers"][0]
assert installer["InstallerSha256"].lower() == sha, installer
assert files["Zelt.Zelt.locale.en-US.yaml"]["License"] == "MIT"
PY
  WINEPREFIX=$p $wine "$setup" /S
  local dir=$p/drive_c/Program\ Files/Zelt
  check "installs silently into Program Files" waitFor 60 test -f "$dir/bin/zelt.exe" -a -f "$dir/Uninstall.exe"
  check "with its licence and the terms of what it links in" \
    grep -q "MIT License" "$dir/share/doc/zelt/LICENSE"
  check "wxWidgets', libpng's and zlib's among them" \
    grep -q "wxWindows Library Licence" "$dir/share/doc/zelt/licences/wxWidgets.txt"
  local installed
  installed=$(WINEPREFIX=$p $wine "$dir/bin/zelt.exe" --version 2>/dev/null | tr -d '\r')
  check "the installed zelt.exe --version answers ($installed)" test "$installed" = "zelt $version"
  local open
  open=$(WINEPREFIX=$p $wine reg query 'HKCR\Zelt.Program\shell\open\command' /ve 2>/dev/null | tr -d '\r')
  check ".frq files open in Zelt" grep -qF '"C:\Program Files\Zelt\bin\zelt.exe" "%1"' <<<"$open"
  local icon
  icon=$(WINEPREFIX=$p $wine reg query 'HKCR\Zelt.Program\DefaultIcon' /ve 2>/dev/null | tr -d '\r' |
    sed -nE 's/.*REG_SZ[[:space:]]+C:\\(.*)/\1/p' | tr '\\' /)
  check "with an icon of their own ($icon)" \
    sh -c "icotool -l '$p/drive_c/$icon' | grep -q 'width=256' && ! cmp -s '$p/drive_c/$icon' '$win/share/zelt.ico'"
  check "Zelt is offered in Open with and Default Apps" \
    sh -c "{ WINEPREFIX=$p $wine reg query 'HKCR\.frq\OpenWithProgids' /v Zelt.Program &&
             WINEPREFIX=$p $wine reg query 'HKCR\Applications\zelt.exe\shell\open\command' /ve &&
             WINEPREFIX=$p $wine reg query 'HKLM\Software\RegisteredApplications' /v Zelt; } >/dev/null 2>&1"
  local menu
  menu=$(find "$p/drive_c" -iname 'Zelt*.lnk' 2>/dev/null | head -1)
  check "a Start menu entry" test -n "$menu"
  # The settings of an installed copy stay with the user, and stay after it.
  local appdata=$p/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/Zelt
  mkdir -p "$appdata"
  printf 'port=COM3\n' >"$appdata/zelt.cfg"
  WINEPREFIX=$p $wine "$dir/Uninstall.exe" /S
  check "the uninstaller removes every file it installed" waitFor 60 test ! -e "$dir"
  check "and leaves the user's settings" test -f "$appdata/zelt.cfg"
  check "and the .frq association" noKey "$p" 'HKCR\Zelt.Program'
  check "and Open with's keys" sh -c "! WINEPREFIX=$p $wine reg query 'HKLM\Software\RegisteredApplications' /v Zelt >/dev/null 2>&1"
  check "and the application's key" noKey "$p" 'HKCR\Applications\zelt.exe'
  check "and no empty key of its vendor" noKey "$p" 'HKLM\Software\The Zelt developers'
  check "and the Start menu entry" test ! -e "$menu"

  # Just for the user who runs it: their own programs folder and keys.
  WINEPREFIX=$p $wine "$setup" /S /CurrentUser
  local mine=$p/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/Zelt
  check "installs just for the user into their own programs folder" \
    waitFor 60 test -f "$mine/bin/zelt.exe" -a -f "$mine/Uninstall.exe" -a ! -e "$dir"
  check "with the file type and its entry in Installed apps in the user's keys only" \
    sh -c "{ WINEPREFIX=$p $wine reg query 'HKCU\Software\Classes\Zelt.Program\shell\open\command' /ve &&
             WINEPREFIX=$p $wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelt' /v QuietUninstallString &&
             ! WINEPREFIX=$p $wine reg query 'HKLM\Software\Classes\Zelt.Program'; } >/dev/null 2>&1"
  local quiet
  quiet=$(WINEPREFIX=$p $wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelt' /v QuietUninstallString 2>/dev/null |
    tr -d '\r' | sed -nE 's/.*REG_SZ[[:space:]]+"([^"]+)"(.*)/\1\2/p')
  # As Installed apps runs it: the uninstaller, with its own arguments.
  WINEPREFIX=$p $wine ${quiet%% /*} ${quiet#* }
  check "and its uninstaller removes it all" waitFor 60 test ! -e "$mine"
  check "and the user's keys" \
    sh -c "! WINEPREFIX=$p $wine reg query 'HKCU\Software\Classes\Zelt.Program' >/dev/null 2>&1 &&
           ! WINEPREFIX=$p $wine reg query 'HKCU\Software\The Zelt developers' >/dev/null 2>&1 &&
           ! WINEPREFIX=$p $wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelt' >/dev/null 2>&1"
}

for part in $parts; do
  case $part in
  unit) unitTests ;;
  link) linkTests ;;
  window) windowTest ;;
  installer) installerTest ;;
  *) fail "no such part: $part" ;;
  esac
done

echo "windows tests: $passed passed, $failed failed"
[ $failed -eq 0 ]
