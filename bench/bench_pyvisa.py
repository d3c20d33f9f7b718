"""A VISA client's round trips to zelt-run --serve: Debian's pyvisa-py sets
no TCP_NODELAY, so a write followed by a query waits on the server's
acknowledgement unless the server gives it at once. Prints the median and
the 99th percentile of 500 of each; asserts nothing.
    bench_pyvisa.py [ZELT_RUN]   (the zelt-run of build/bin)"""

import os
import re
import statistics
import subprocess
import sys
import time

import pyvisa

here = os.path.dirname(os.path.abspath(__file__))
zelt_run = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "zelt-run")
server = subprocess.Popen([zelt_run, "--serve", "0", "--port", "emulator"], stderr=subprocess.PIPE, text=True)
port = None
while port is None:
    line = server.stderr.readline()
    if not line:
        sys.exit("zelt-run ended before it served")
    m = re.search(r"serving SCPI on [0-9.]+:([0-9]+)", line)
    if m:
        port = int(m.group(1))

rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n", write_termination="\n",
                        timeout=10000)


def figures(name, once):
    times = []
    for _ in range(500):
        began = time.perf_counter()
        once()
        times.append((time.perf_counter() - began) * 1000)
    times.sort()
    print("%-40s median %7.2f ms   p99 %7.2f ms" % (name, statistics.median(times), times[int(len(times) * 0.99)]))


print("zelt-run: %s" % zelt_run)
figures("*IDN? (a query alone)", lambda: inst.query("*IDN?"))
figures("*CLS then STAT:RUN? (a write, a query)", lambda: (inst.write("*CLS"), inst.query("STAT:RUN?")))
inst.close()
rm.close()
server.send_signal(2)
server.communicate(timeout=10)
