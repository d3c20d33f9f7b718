"""A VISA client that a test drives line by line: it connects through PyVISA
to the SCPI socket on 127.0.0.1 at the port given, prints "connected", and
then writes each line of its standard input to the instrument. It prints a
query's answer, or "ok" for a command. "PROG:DATA text" sends the text (with
"\\n" for each newline) as a definite-length block."""

import sys

import pyvisa

rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource(f"TCPIP::127.0.0.1::{sys.argv[1]}::SOCKET", read_termination="\n",
                        write_termination="\n", timeout=10000)
print("connected", flush=True)
for line in sys.stdin:
    line = line.rstrip("\n")
    if line.startswith("PROG:DATA "):
        text = line[len("PROG:DATA "):].replace("\\n", "\n").encode()
        size = str(len(text)).encode()
        inst.write_raw(b"PROG:DATA #" + str(len(size)).encode() + size + text + b"\n")
        print("ok", flush=True)
    elif line.endswith("?"):
        print(inst.query(line), flush=True)
    else:
        inst.write(line)
        print("ok", flush=True)
inst.close()
