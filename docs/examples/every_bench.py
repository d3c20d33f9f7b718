#!/usr/bin/env python3
"""Run one frequency program on every Zelt on the LAN at once: each bench PC
publishes itself on mDNS (_scpi-raw._tcp), this script finds them all with
the Avahi daemon's browser, loads the program on each, checks it there,
starts them together, and waits for every run to end.

    every_bench.py PROGRAM.frq

It needs PyVISA with its pure Python backend and avahi-utils (Debian:
python3-pyvisa python3-pyvisa-py avahi-utils), and an Avahi daemon running
on this machine. Each bench must allow this machine's network (--allow).
"""

import re
import subprocess
import sys

import pyvisa


def benches():
    """(name, address, port) of every Zelt that mDNS finds, once each."""
    out = subprocess.run(["avahi-browse", "--resolve", "--parsable", "--terminate", "_scpi-raw._tcp"],
                         capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split(";")
        if fields[0] != "=" or len(fields) < 9:
            continue
        # avahi-browse writes a name's spaces and the like as \032.
        name = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), fields[3])
        if name.startswith("Zelt"):
            found[name] = (name, fields[7], int(fields[8]))
    return sorted(found.values())


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        program = f.read()
    rm = pyvisa.ResourceManager("@py")
    opened = []
    for name, address, port in benches():
        zelt = rm.open_resource("TCPIP::%s::%d::SOCKET" % (address, port), read_termination="\n",
                                write_termination="\n", timeout=10000)
        zelt.write_binary_values("PROGram:DATA ", program, datatype="B")
        passed, seconds, words = zelt.query("PROGram:CHECk?").split(",", 2)
        if passed != "1":
            print("%s: the program does not pass its check there: %s" % (name, words))
            zelt.close()
            continue
        opened.append((name, zelt))
    if not opened:
        raise SystemExit("no Zelt on the LAN takes the program")
    for _, zelt in opened:
        zelt.write("INITiate")
    failed = 0
    for name, zelt in opened:
        zelt.timeout = None  # *OPC? answers when the run ends, however long it plays
        zelt.query("*OPC?")
        state, error = zelt.query("STATus:RUN?"), zelt.query("SYSTem:ERRor?")
        print("%s: %s, %s" % (name, state, error))
        failed += state != "STOPPED" or not error.startswith("0,")
        zelt.close()
    rm.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
