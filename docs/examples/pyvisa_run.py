#!/usr/bin/env python3
"""Drive Zelt as a SCPI instrument with PyVISA: load a frequency program,
check it, run it, watch its steps, and stop it.

Start the instrument first, for example on the built-in emulator:

    zelt-run --serve 5025 --port emulator

and then run this script. It needs only PyVISA and its pure Python backend
(Debian: python3-pyvisa python3-pyvisa-py).
"""

import time

import pyvisa

PROGRAM = """# three steps on channel A, two seconds each
dwell 2s
440 880 1760
"""

rm = pyvisa.ResourceManager("@py")
zelt = rm.open_resource("TCPIP::127.0.0.1::5025::SOCKET",
                        read_termination="\n", write_termination="\n", timeout=10000)
print("Instrument:", zelt.query("*IDN?"))

# The program goes as an IEEE 488.2 block, with the same rules as a file.
zelt.write_binary_values("PROGram:DATA ", PROGRAM.encode(), datatype="B")
passed, seconds, words = zelt.query("PROGram:CHECk?").split(",", 2)
print("Check:", words, "- expected", seconds, "s")
if passed != "1":
    raise SystemExit("the program does not pass its check")

zelt.write("INITiate")
while zelt.query("STATus:RUN?") in ("RUNNING", "PAUSED", "HELD"):
    line, at, a_hz, a_duty, b_hz, b_duty = zelt.query("FETCh:STEP?").split(",")
    played, left = zelt.query("FETCh:TIME?").split(",")
    print("line %s  A %s Hz  %s s played, %s s left" % (line, a_hz, played, left))
    if float(played) > 3.0:
        zelt.write("ABORt")  # the generator is put at rest
    time.sleep(0.5)

print("State:", zelt.query("STATus:RUN?"))
print("Errors:", zelt.query("SYSTem:ERRor?"))
zelt.close()
rm.close()
