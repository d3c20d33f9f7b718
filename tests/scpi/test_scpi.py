"""Zelt's SCPI server, driven by a real VISA stack (PyVISA with its pure
Python backend) and by plain sockets, against the generator emulator on a
pseudo-terminal."""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pyvisa

BIN = os.environ.get("ZELT_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
PROGRAM = "dwell 0.2\n440\n880\nduty 25\n1760\n"


def wait_for(what, seconds=10.0):
    """Waits, with a deadline, for what() to be true."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.02)
    return False


class Emulator:
    """zelt-gensim on a pseudo-terminal, with the commands it received."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([os.path.join(BIN, "zelt-gensim"), *args], stdout=subprocess.PIPE, text=True)
        self.port = self.proc.stdout.readline().strip()
        self.lines = []

    def stop(self):
        self.proc.send_signal(2)
        out, _ = self.proc.communicate(timeout=10)
        self.lines = [re.sub(r"^\+[0-9.]+s ", "", l) for l in out.splitlines()]
        return self.lines


def run_part(lines):
    """The commands of the run pass: from the wave of the starting state on."""
    start = next(i for i, l in enumerate(lines) if l.startswith("w "))
    return lines[start:]


class Server:
    """zelt-run --serve on a free port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([os.path.join(BIN, "zelt-run"), "--serve", *args], stderr=subprocess.PIPE,
                                     text=True)
        self.log = []
        while True:
            line = self.proc.stderr.readline()
            if not line:
                raise AssertionError("zelt-run ended: " + "".join(self.log))
            self.log.append(line)
            m = re.search(r"serving SCPI on [0-9a-f.:\[\]]+:([0-9]+)$", line.strip())
            if m:
                self.port = int(m.group(1))
                break

    def stop(self):
        if self.proc.returncode is not None:  # stopped already
            return self.proc.returncode
        self.proc.send_signal(2)
        _, err = self.proc.communicate(timeout=20)
        self.log.append(err)
        return self.proc.returncode


def visa(port):
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n",
                            write_termination="\n", timeout=20000)
    return rm, inst


class PyVisaTest(unittest.TestCase):
    def test_a_script_loads_checks_plans_runs_and_reads(self):
        # The same program played by zelt-run FILE, for its wire bytes.
        emu = Emulator()
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zelt-scpi-%d.frq" % os.getpid())
        with open(path, "w") as f:
            f.write(PROGRAM)
        subprocess.run([os.path.join(BIN, "zelt-run"), "--port", emu.port, path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        plan = subprocess.run([os.path.join(BIN, "zelt-run"), "--plan", path], check=True, capture_output=True,
                              timeout=30).stdout
        os.remove(path)
        played = run_part(emu.stop())

        emu = Emulator()
        server = Server("0", "--port", emu.port)
        rm, inst = visa(server.port)
        try:
            self.assertEqual(inst.query("*IDN?"), "Zelt,Tarnix model 2,%s,%s" % (emu.port, inst.query("*IDN?").split(",")[3]))
            inst.write_binary_values("PROG:DATA ", PROGRAM.encode(), datatype="B")
            self.assertEqual(inst.query_binary_values("PROG:DATA?", datatype="s", container=bytes), PROGRAM.encode())
            self.assertEqual(inst.query("PROGram:CHECk?"), '1,0.600,"OK"')
            self.assertEqual(inst.query_binary_values("prog:plan?", datatype="s", container=bytes), plan)
            self.assertEqual(inst.query("STAT:RUN?"), "IDLE")
            inst.write("INIT")
            self.assertTrue(wait_for(lambda: inst.query("FETC:STEP?").startswith("3,")))
            line, at, a_hz, a_duty, b_hz, b_duty = inst.query("FETCh:STEP?").split(",")
            self.assertEqual((line, a_hz, a_duty), ("3", "880", "50"))
            self.assertEqual(inst.query("*OPC?"), "1")
            self.assertEqual(inst.query("STATUS:RUN?"), "STOPPED")
            log = inst.query_binary_values("FETC:LOG?", datatype="s", container=bytes).decode()
            self.assertTrue(log.startswith("t_ms,channel,frequency_hz,duty_pct,wave,line\n"), log)
            self.assertIn(",A,1760,25,square,5\n", log)
            self.assertEqual(inst.query("SYST:ERR?"), '0,"No error"')
        finally:
            inst.close()
            rm.close()
        self.assertEqual(server.stop(), 130)
        # The wire carried the same run as zelt-run FILE.
        self.assertEqual(run_part(emu.stop()), played)

    def test_pause_skip_abort_and_the_error_queue(self):
        emu = Emulator()
        server = Server("0", "--port", emu.port)
        rm, inst = visa(server.port)
        try:
            inst.write_binary_values("PROG:DATA ", b"dwell 60\n440\n880\n1760\n", datatype="B")
            inst.write("RUN")
            self.assertTrue(wait_for(lambda: inst.query("STAT:RUN?") == "RUNNING"))
            inst.write("INIT")  # a run is on already
            self.assertEqual(inst.query("SYST:ERR?"), '-213,"Init ignored; a run is on"')
            inst.write("PAUS")
            self.assertEqual(inst.query("STAT:RUN?"), "PAUSED")
            inst.write("CONT;HOLD")
            self.assertEqual(inst.query("STAT:RUN?"), "HELD")
            inst.write("CONT")
            # A skip is of the step that plays: once the first has begun.
            self.assertTrue(wait_for(lambda: inst.query("FETC:STEP?").startswith("2,")))
            inst.write("SKIP")
            self.assertTrue(wait_for(lambda: inst.query("FETC:STEP?").startswith("3,")))
            played, left = (float(x) for x in inst.query("FETC:TIME?").split(","))
            self.assertGreater(left, 60.0)
            inst.write("ABOR")
            self.assertEqual(inst.query("STAT:RUN?"), "STOPPED")
            inst.write("NONSENSE;PROG:DATA")
            inst.write("PROG:DATA #14ab\0c")
            self.assertEqual(inst.query("SYST:ERR?"), '-113,"Undefined header"')
            self.assertEqual(inst.query("SYST:ERR?"), '-109,"Missing parameter"')
            self.assertRegex(inst.query("SYST:ERR?"), r'^-224,".*NUL byte on line 1')
            inst.write_binary_values("PROG:DATA ", b"1000\nfoo\n", datatype="B")
            self.assertRegex(inst.query("PROG:CHEC?"), r'^0,-1,"line 2: ')
            inst.write("*CLS")
            self.assertEqual(inst.query("SYST:ERR?"), '0,"No error"')
        finally:
            inst.close()
            rm.close()
        server.stop()
        # Abort left the generator at rest.
        self.assertEqual(emu.stop()[-1], "O 00  offset level 0 = 100.0 %")


def connect(port, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    return s


def ask(s, text):
    s.sendall(text.encode() if isinstance(text, str) else text)
    answer = b""
    while not answer.endswith(b"\n"):
        got = s.recv(65536)
        if not got:
            break
        answer += got
    return answer.decode(errors="replace").strip()


def closed_by_server(s, seconds=10):
    s.settimeout(seconds)
    try:
        return s.recv(100) == b""
    except ConnectionResetError:
        return True


class BadInputTest(unittest.TestCase):
    def test_bad_input_gets_an_error_or_a_close_and_nothing_hangs(self):
        emu = Emulator()
        server = Server("0", "--port", emu.port, "--idle", "1")
        try:
            s = connect(server.port)
            cases = [
                (b"*IDN" + b"X" * 70000 + b"?\n", '-223,"Too much data"'),
                (b"*IDN\xff?\n", '-101,"Invalid character"'),
                # A block shorter than it says takes the next bytes; what is left is no block.
                (b"PROG:DATA #15ab\nSYST:ERR?\n", '-161,"Invalid block data"'),
                (b"PROG:DATA #xabc\n", '-161,"Invalid block data"'),
                (b"PROG:DATA #3abc\n", '-161,"Invalid block data"'),
            ]
            for sent, error in cases:
                with self.subTest(sent=sent[:30]):
                    s.sendall(sent)
                    self.assertEqual(ask(s, "SYST:ERR?\n"), error)
                    self.assertEqual(ask(s, "SYST:ERR?\n"), '0,"No error"')
            # A block larger than any program would take all that follows: the client is closed.
            s.sendall(b"PROG:DATA #9999999999\n*IDN?\n")
            self.assertTrue(closed_by_server(s))
            s.close()
            s = connect(server.port)
            # Still served, with an error queue of its own.
            self.assertEqual(ask(s, "SYST:ERR?\n"), '0,"No error"')
            self.assertTrue(ask(s, "*IDN?\n").startswith("Zelt,"))
            # A second client is served beside it.
            t = connect(server.port)
            self.assertTrue(ask(t, "*IDN?\n").startswith("Zelt,"))
            t.close()
            # A run goes on when its client goes, in the middle of a block too.
            s.sendall(b"PROG:DATA #212dwell 60\n440\nINIT\n")
            self.assertTrue(wait_for(lambda: ask(s, "STAT:RUN?\n") == "RUNNING"))
            s.sendall(b"PROG:DATA #3100dwell")
            s.close()
            u = connect(server.port)
            self.assertEqual(ask(u, "STAT:RUN?\n"), "RUNNING")
            self.assertEqual(ask(u, "PROG:DATA?\n"), "#212dwell 60\n440")
            # A client that sends nothing is closed after --idle.
            self.assertTrue(closed_by_server(u, 10))
            u.close()
            v = connect(server.port)
            self.assertEqual(ask(v, "ABOR;STAT:RUN?\n"), "STOPPED")
            v.close()
        finally:
            self.assertEqual(server.stop(), 130)
            emu.stop()
        log = "".join(server.log)
        self.assertIn("closed: Too much data", log)
        self.assertIn("cut off a message by closing, after 20 bytes (1 so far)", log)


ENDLESS = b"dwell 0.1\nlabel a\n1000\ngoto a\n"


def block(data):
    n = str(len(data))
    return b"#" + str(len(n)).encode() + n.encode() + data


class WaitTest(unittest.TestCase):
    """A *OPC? or *WAI waits for the run's end without holding up the server."""

    def test_a_stop_signal_ends_the_server_at_once_whatever_a_client_waits_for(self):
        for start, signal in [(b"INIT", 15), (b"INIT;PAUS", 15), (b"INIT", 2)]:
            with self.subTest(start=start, signal=signal):
                emu = Emulator()
                server = Server("0", "--port", emu.port)
                s = connect(server.port)
                s.sendall(b"PROG:DATA " + block(ENDLESS) + b"\n" + start + b"\n")
                self.assertTrue(wait_for(lambda: ask(s, "STAT:RUN?\n") in ("RUNNING", "PAUSED")))
                s.sendall(b"*OPC?\n")
                # Others are still answered, but cannot change the run.
                t = connect(server.port)
                t.settimeout(5)
                self.assertEqual(ask(t, "CONT;SYST:ERR?\n"), '-200,"Execution error; another client is in control"')
                t.close()
                time.sleep(0.3)
                server.proc.send_signal(signal)
                began = time.monotonic()
                server.proc.wait(timeout=20)
                took = time.monotonic() - began
                self.assertEqual(server.proc.returncode, 128 + signal)
                self.assertLess(took, 1.0)
                # The waiting client heard the end of the run, then the close.
                s.settimeout(5)
                heard = b""
                while True:
                    got = s.recv(100)
                    if not got:
                        break
                    heard += got
                self.assertEqual(heard, b"1\n")
                s.close()
                # At rest: put there, or (a loaded machine stopped it in its
                # check, before its first command) never set at all.
                lines = emu.stop()
                if any(not l.startswith("x ") for l in lines):
                    self.assertEqual(lines[-1], "O 00  offset level 0 = 100.0 %")

    def test_a_client_that_leaves_while_it_waits_lets_the_next_one_in(self):
        emu = Emulator()
        server = Server("0", "--port", emu.port)
        try:
            s = connect(server.port)
            s.sendall(b"PROG:DATA " + block(b"dwell 30\n1000\n") + b";INIT\n")
            self.assertTrue(wait_for(lambda: ask(s, "STAT:RUN?\n") == "RUNNING"))
            s.sendall(b"*WAI;*IDN?\n")
            s.close()
            # The newcomer is served at once, not when the 30 s step ends.
            self.assertTrue(wait_for(lambda: self.answered(server.port, "STAT:RUN?\n") == "RUNNING", 5))
            u = connect(server.port)
            self.assertEqual(ask(u, "ABOR;*OPC?;STAT:RUN?\n"), "1;STOPPED")
            # Answers in one message wait together, in order.
            u.sendall(b"PROG:DATA " + block(b"dwell 0.2\n1000\n") + b";INIT\n")
            idn, opc, state = ask(u, "*IDN?;*OPC?;STAT:RUN?\n").split(";")
            self.assertEqual((idn[:5], opc, state), ("Zelt,", "1", "STOPPED"))
            u.close()
        finally:
            self.assertEqual(server.stop(), 130)
            emu.stop()

    @staticmethod
    def answered(port, text):
        try:
            c = connect(port)
            c.settimeout(2)
            a = ask(c, text)
            c.close()
            return a
        except OSError:
            return None

    def test_a_trickle_of_bytes_does_not_keep_a_client_in_control(self):
        emu = Emulator()
        server = Server("0", "--port", emu.port, "--idle", "2")
        try:
            s = connect(server.port)
            s.sendall(b"*IDN?\n")
            s.recv(200)
            began = time.monotonic()
            closed = False
            while time.monotonic() - began < 20 and not closed:
                try:
                    s.sendall(b"*")
                except OSError:
                    closed = True
                    break
                time.sleep(0.5)
                s.setblocking(False)
                try:
                    closed = s.recv(100) == b""
                except BlockingIOError:
                    pass
                except OSError:
                    closed = True
                s.setblocking(True)
            self.assertTrue(closed)
            self.assertLess(time.monotonic() - began, 15)
            s.close()
        finally:
            server.stop()
            emu.stop()
        self.assertIn("a message left part way", "".join(server.log))

    def test_an_error_text_is_one_answer_line(self):
        server = Server("0", "--port", "emulator")
        try:
            s = connect(server.port)
            # The engine's error for it has line breaks of its own.
            s.sendall(b"PROG:DATA " + block(b"foo\n") + b"\n")
            self.assertEqual(ask(s, "PROG:PLAN?\n"), "#10")
            self.assertRegex(ask(s, "SYST:ERR?\n"), r'^-200,"Execution error; ERROR: foo near line 1: +foo"$')
            self.assertEqual(ask(s, "*IDN?\n")[:5], "Zelt,")
            s.close()
        finally:
            server.stop()


class FetchTest(unittest.TestCase):
    """FETCh:TIME? and FETCh:STEP? tell where the run stands, and hold still once it has ended."""

    def test_the_readings_hold_where_the_run_ended(self):
        for program, abort_after, played in [(b"dwell 0.3\n1000\n2000\n", None, (0.6, 0.61)),
                                              (b"dwell 2\n1000\n2000\n", 1.0, (0.9, 1.4))]:
            with self.subTest(program=program):
                server = Server("0", "--port", "emulator")
                try:
                    s = connect(server.port)
                    s.sendall(b"PROG:DATA " + block(program) + b";INIT\n")
                    if abort_after is not None:
                        time.sleep(abort_after)
                        s.sendall(b"ABOR\n")
                    self.assertTrue(wait_for(lambda: ask(s, "STAT:RUN?\n") == "STOPPED"))
                    first = ask(s, "FETC:TIME?;FETC:STEP?\n")
                    time.sleep(0.6)
                    self.assertEqual(ask(s, "FETC:TIME?;FETC:STEP?\n"), first)
                    at = float(first.split(",")[0])
                    self.assertTrue(played[0] <= at <= played[1], first)
                    # At rest: no line of the program, and 0 Hz.
                    self.assertEqual(first.split(";")[1].split(",")[0], "0", first)
                    # The log's resting rows belong to no line either.
                    s.sendall(b"FETC:LOG?\n")
                    f = s.makefile("rb")
                    digits = int(f.read(2)[1:])
                    log = f.read(int(f.read(digits)) + 1).decode()
                    self.assertRegex(log, r",B,0,0,low,0\n\n$")
                    s.close()
                finally:
                    server.stop()


class NoSuccessTest(unittest.TestCase):
    """Where nothing was played, the instrument says so, as zelt-run's exit status does."""

    def test_a_port_that_cannot_be_opened_runs_nothing_and_says_why(self):
        server = Server("0", "--port", "/dev/zelt-none")
        try:
            s = connect(server.port)
            s.sendall(b"PROG:DATA " + block(b"dwell 0.1\n1000\n") + b";INIT\n")
            self.assertEqual(ask(s, "SYST:ERR?\n"),
                             '-240,"Hardware error; cannot open the port /dev/zelt-none: No such file or directory"')
            self.assertEqual(ask(s, "STAT:RUN?;*OPC?\n"), "IDLE;1")
            self.assertEqual(ask(s, "*IDN?\n").split(",")[1], "none")
            self.assertEqual(ask(s, "SYST:GEN?\n"), "none")
        finally:
            server.stop()

    def test_a_silent_generator_is_named_none_and_its_run_reports_it(self):
        emu = Emulator("--silent")
        server = Server("0", "--port", emu.port)
        try:
            s = connect(server.port)
            self.assertEqual(ask(s, "*IDN?\n").split(",")[1], "none")
            self.assertEqual(ask(s, "SYST:GEN?\n"), "none")
            s.sendall(b"PROG:DATA " + block(b"dwell 0.1\n1000\n") + b";INIT\n")
            self.assertEqual(ask(s, "*OPC?\n"), "1")
            self.assertEqual(ask(s, "SYST:ERR?\n"),
                             '-241,"Hardware missing; no generator answered on %s: nothing was played"' % emu.port)
            self.assertEqual(ask(s, "SYST:ERR?\n"), '0,"No error"')
        finally:
            server.stop()
            emu.stop()

    def test_a_port_that_cannot_be_opened_is_not_taken(self):
        emu = Emulator()
        server = Server("0", "--port", emu.port)
        try:
            s = connect(server.port)
            s.sendall(b'SYST:PORT "/dev/zelt-none"\n')
            self.assertRegex(ask(s, "SYST:ERR?\n"), r'^-200,"Execution error; cannot open the port /dev/zelt-none: ')
            self.assertEqual(ask(s, "SYST:PORT?\n"), '"%s"' % emu.port)
            self.assertEqual(ask(s, "*IDN?\n").split(",")[1], "Tarnix model 2")
        finally:
            server.stop()
            emu.stop()


class AllowTest(unittest.TestCase):
    def test_only_the_networks_allowed_are_served(self):
        server = Server("0.0.0.0:0", "--allow", "127.0.0.1/32", "--port", "emulator")
        try:
            foreign = connect(server.port, source="127.0.0.2")
            self.assertTrue(closed_by_server(foreign, 5))
            foreign.close()
            local = connect(server.port)
            self.assertTrue(ask(local, "*IDN?\n").startswith("Zelt,Tarnix"))
            local.close()
        finally:
            server.stop()
        self.assertIn("client 127.0.0.2 refused", "".join(server.log))

    def test_ipv6_is_served_in_brackets_and_its_networks_allowed(self):
        try:
            probe = socket.socket(socket.AF_INET6)
            probe.bind(("::1", 0))
            probe.close()
        except OSError as e:
            self.skipTest("this machine has no IPv6 loopback: %s" % e)
        server = Server("[::1]:0", "--port", "emulator")
        try:
            self.assertIn("serving SCPI on [::1]:%d" % server.port, "".join(server.log))
            s = socket.create_connection(("::1", server.port), timeout=10)
            self.assertEqual(ask(s, "PROG:DATA #10;SYST:ERR?;PROG:DATA?\n"), '0,"No error";#10')
            s.close()
        finally:
            server.stop()
        # A global address of this machine, if it has one, for a client from outside the networks allowed.
        try:
            route = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            route.connect(("2001:db8::1", 9))
            foreign = route.getsockname()[0]
            route.close()
        except OSError:
            foreign = None
        server = Server("[::]:0", "--allow", "::1/128", "--port", "emulator")
        try:
            local = socket.create_connection(("::1", server.port), timeout=10)
            self.assertTrue(ask(local, "*IDN?\n").startswith("Zelt,Tarnix"))
            local.close()
            if foreign is None:
                print("no global IPv6 address here: the refusal of a foreign client is not tried")
            else:
                f = socket.create_connection(("::1", server.port), timeout=10, source_address=(foreign, 0))
                self.assertTrue(closed_by_server(f, 5))
                f.close()
        finally:
            server.stop()
        if foreign is not None:
            self.assertIn("client %s refused" % foreign, "".join(server.log))

    def test_a_lan_address_needs_allow(self):
        for args, said in [(["0.0.0.0:0"], "needs --allow"), (["0:0"], "ADDRESS"), (["70000"], "port from 0"),
                           (["127.0.0.1:0", "--allow", "10.0.0.0/33"], "--allow takes networks"),
                           (["[::]:0"], "needs --allow"), (["::1:0"], "[::1]"), (["[127.0.0.1]:0"], "ADDRESS"),
                           (["[::1]:0", "--allow", "::1/129"], "--allow takes networks")]:
            with self.subTest(args=args):
                p = subprocess.run([os.path.join(BIN, "zelt-run"), "--serve", *args, "--port", "emulator"],
                                   capture_output=True, text=True, timeout=10)
                self.assertEqual(p.returncode, 2)
                self.assertIn(said, p.stderr)


class SharedTest(unittest.TestCase):
    """Several clients at once, each with its own status, one in control."""

    def test_four_clients_while_a_program_plays(self):
        emu = Emulator()
        server = Server("0", "--port", emu.port)
        rm = pyvisa.ResourceManager("@py")
        clients = []
        try:
            for _ in range(4):
                clients.append(rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % server.port, read_termination="\n",
                                                write_termination="\n", timeout=10000))
            first, second, third, fourth = clients
            first.write_binary_values("PROG:DATA ", b"dwell 60\n440\n880\n", datatype="B")
            first.write("INIT")
            self.assertTrue(wait_for(lambda: first.query("FETC:STEP?").startswith("2,")))
            # Every client is answered, and sees the same run.
            for c in clients:
                self.assertTrue(c.query("*IDN?").startswith("Zelt,Tarnix model 2,"))
                self.assertEqual(c.query("STAT:RUN?"), "RUNNING")
                self.assertEqual(c.query("STAT:OPER:COND?"), "16384")
                self.assertTrue(c.query("FETC:STEP?").startswith("2,"))
            # Only the first changes the run; the others are told why.
            second.write("SKIP")
            self.assertEqual(second.query("SYST:ERR?"), '-200,"Execution error; another client is in control"')
            self.assertEqual(second.query("SYST:LOCK:REQ?"), "0")
            self.assertEqual(third.query("*ESR?"), "0")  # another's error is not its own
            self.assertTrue(third.query("FETC:STEP?").startswith("2,"))
            # A fifth is told so, in a text no client can take for an answer, and closed.
            fifth = connect(server.port)
            fifth.settimeout(10)
            said = b""
            while True:
                got = fifth.recv(200)
                if not got:
                    break
                said += got
            fifth.close()
            self.assertIn(b"serves 4 clients at once", said)
            self.assertNotIn(b"\n", said)
            late = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % server.port, read_termination="\n",
                                    write_termination="\n", timeout=3000)
            # (A time-out or a reset, as the close meets its query: never an answer.)
            with self.assertRaises((pyvisa.errors.VisaIOError, ConnectionError)):
                late.query("*IDN?")
            late.close()
            # Any client may stop the run.
            # (Its answer comes once the run has stopped: the others' bytes are not ordered with its.)
            self.assertEqual(fourth.query("ABOR;STAT:RUN?"), "STOPPED")
            for c in clients:
                self.assertEqual(c.query("STAT:RUN?"), "STOPPED")
            # Control goes with its client.
            first.close()
            clients.remove(first)
            self.assertTrue(wait_for(lambda: second.query("SYST:LOCK:REQ?") == "1"))
        finally:
            for c in clients:
                c.close()
            rm.close()
            server.stop()
            emu.stop()
        self.assertIn("refused: 4 clients are connected", "".join(server.log))

    def test_the_status_of_ieee_488_2_and_scpi_1999(self):
        server = Server("0", "--port", "emulator")
        rm, inst = visa(server.port)
        table = []
        try:
            def row(command, expected):
                if command.endswith("?"):
                    got = inst.query(command)
                else:
                    inst.write(command)
                    got = ""
                table.append((command, got))
                self.assertEqual(got, expected, command)
            row("*IDN?", inst.query("*IDN?"))
            row("*RST", "")
            row("*TST?", "0")
            row("*CLS", "")
            row("*ESE 60", "")
            row("*ESE?", "60")
            row("*SRE 32", "")
            row("*SRE?", "32")
            row("FOO", "")
            row("*STB?", "100")  # an error queued (4), the event summary (32), its request for service (64)
            row("*ESR?", "32")
            row("*ESR?", "0")
            row("*OPC", "")
            row("*ESR?", "1")
            row("*OPC?", "1")
            row("*WAI", "")
            row("SYSTem:VERSion?", "1999.0")
            row("SYSTem:ERRor:COUNt?", "1")
            row("SYSTem:ERRor:ALL?", '-113,"Undefined header"')
            row("SYSTem:ERRor?", '0,"No error"')
            row("STATus:OPERation:ENABle 16384", "")
            row("STATus:OPERation:ENABle?", "16384")
            row("STATus:OPERation?", "0")
            row("STATus:OPERation:CONDition?", "0")
            row("STATus:QUEStionable:ENABle 512", "")
            row("STATus:QUEStionable?", "0")
            row("STATus:QUEStionable:CONDition?", "0")
            row("STATus:PRESet", "")
            row("STATus:QUEStionable:ENABle?", "0")
        finally:
            inst.close()
            rm.close()
            server.stop()
        print("\n".join("%-32s %s" % (c, a if a else "(no answer)") for c, a in table))


class Rpc:
    """An ONC RPC client over TCP, by hand, for what VISA never sends."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.xid = 0

    def send(self, body):
        self.s.sendall(struct.pack(">I", 0x80000000 | len(body)) + body)

    def call(self, prog, proc, args, vers=1):
        self.xid += 1
        self.send(struct.pack(">10I", self.xid, 0, 2, prog, vers, proc, 0, 0, 0, 0) + args)
        return self.reply()

    def reply(self):
        """The reply's accept status and its results."""
        record = b""
        last = False
        while not last:
            header = self.recv(4)
            last = header[0] & 0x80
            record += self.recv(struct.unpack(">I", header)[0] & 0x7FFFFFFF)
        xid, kind, replied, _, _, stat = struct.unpack(">6I", record[:24])
        self.assertion = (kind, replied)
        return stat, record[24:]

    def recv(self, n):
        got = b""
        while len(got) < n:
            more = self.s.recv(n - len(got))
            if not more:
                raise ConnectionError("closed")
            got += more
        return got

    def close(self):
        self.s.close()


CORE = 0x0607AF


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def vxi11_port():
    """The port that the portmapper gives for VXI-11's core channel."""
    pm = Rpc(111)
    stat, results = pm.call(100000, 3, struct.pack(">4I", CORE, 1, 6, 0), vers=2)
    pm.close()
    return struct.unpack(">I", results[:4])[0] if stat == 0 else 0


class Vxi11Test(unittest.TestCase):
    """VXI-11 through the portmapper, with Debian's clients; run in a network of its own."""

    def setUp(self):
        self.emu = Emulator()
        self.server = Server("0", "--port", self.emu.port)
        self.assertIn("registered with the portmapper", "".join(self.server.log))
        self.rm = pyvisa.ResourceManager("@py")

    def tearDown(self):
        self.rm.close()
        self.server.stop()
        self.emu.stop()

    def instr(self, timeout=10000):
        inst = self.rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n",
                                     timeout=timeout)
        return inst

    def test_the_status_and_the_device_clear_through_visa(self):
        inst = self.instr()
        try:
            table = []
            for command, expected in [("*CLS", None), ("*ESE 32", None), ("*SRE 32", None), ("FOO", None),
                                      ("*STB?", "100"), ("*ESR?", "32"), ("*OPC", None), ("*ESR?", "1"),
                                      ("*TST?", "0"), ("SYST:VERS?", "1999.0"), ("SYST:ERR:COUN?", "1"),
                                      ("SYST:ERR:ALL?", '-113,"Undefined header"'), ("STAT:OPER:COND?", "0"),
                                      ("STAT:QUES:COND?", "0"), ("STAT:PRES", None), ("*OPC?", "1")]:
                if expected is None:
                    inst.write(command)
                    got = ""
                else:
                    got = inst.query(command)
                    self.assertEqual(got, expected, command)
                table.append((command, got))
            # The status byte by VXI-11's own call; a query not read is a message available.
            self.assertEqual(inst.read_stb(), 0)
            inst.write("*IDN?")
            self.assertEqual(inst.read_stb(), 16)
            self.assertTrue(inst.read().startswith("Zelt,Tarnix model 2,"))
            # A read with nothing asked is a query error.
            inst.timeout = 500
            with self.assertRaises(pyvisa.errors.VisaIOError):
                inst.read()
            inst.timeout = 10000
            self.assertEqual(inst.query("SYST:ERR?"), '-420,"Query UNTERMINATED"')
            print("\n".join("%-20s %s" % (c, a if a else "(no answer)") for c, a in table))
            # *OPC? on an endless run, given up on and cleared: the run goes on, every answer in its place.
            inst.write_binary_values("PROG:DATA ", ENDLESS, datatype="B")
            inst.write("INIT")
            self.assertTrue(wait_for(lambda: inst.query("STAT:RUN?") == "RUNNING"))
            inst.timeout = 500
            with self.assertRaises(pyvisa.errors.VisaIOError):
                inst.query("*OPC?")
            inst.timeout = 10000
            inst.clear()
            self.assertTrue(inst.query("*IDN?").startswith("Zelt,"))
            self.assertEqual(inst.query("STAT:RUN?"), "RUNNING")
            self.assertEqual(inst.query("ABOR;*OPC?"), "1")
        finally:
            inst.close()

    def test_the_lock_is_control(self):
        a, b = self.instr(), self.instr()
        try:
            a.lock_excl()
            b.write("INIT")
            self.assertEqual(b.query("SYST:ERR?"), '-200,"Execution error; another client is in control"')
            with self.assertRaises(pyvisa.errors.VisaIOError):
                b.lock_excl(timeout=0)
            self.assertTrue(b.query("*IDN?").startswith("Zelt,"))  # asking is for all
            a.unlock()
            b.lock_excl()
            b.unlock()
        finally:
            a.close()
            b.close()

    def test_lxi_finds_it_and_asks_it_on_both_faces(self):
        found = subprocess.run(["lxi", "discover"], capture_output=True, text=True, timeout=60)
        self.assertIn('Found "Zelt,Tarnix model 2,', found.stdout)
        for args in [[], ["-r", "-p", str(self.server.port)]]:
            with self.subTest(args=args):
                p = subprocess.run(["lxi", "scpi", "-a", "127.0.0.1", *args, "*IDN?"], capture_output=True,
                                   text=True, timeout=30)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(p.stdout.startswith("Zelt,Tarnix model 2,"), p.stdout)

    def test_the_abort_channel_ends_a_read_that_waits(self):
        port = vxi11_port()
        c = Rpc(port)
        error, lid, abort_port, _ = struct.unpack(">4I", c.call(CORE, 10, struct.pack(">iII", 7, 0, 0) +
                                                                  opaque(b"inst0"))[1])
        self.assertEqual(error, 0)
        write = lambda text: c.call(CORE, 11, struct.pack(">4I", lid, 1000, 0, 8) + opaque(text))
        write(b"PROG:DATA " + block(ENDLESS) + b";INIT;*OPC?")
        # The read waits for the *OPC? of an endless run, far longer than the test.
        c.xid += 1
        c.send(struct.pack(">10I", c.xid, 0, 2, CORE, 1, 12, 0, 0, 0, 0) + struct.pack(">6I", lid, 100, 60000, 0, 0, 0))
        time.sleep(0.3)
        a = Rpc(abort_port)
        stat, results = a.call(0x0607B0, 1, struct.pack(">I", lid))
        self.assertEqual((stat, results), (0, struct.pack(">I", 0)))
        a.close()
        c.s.settimeout(5)
        stat, results = c.reply()
        self.assertEqual(struct.unpack(">I", results[:4])[0], 23)  # abort
        # The run goes on; a device clear drops the *OPC?, and the link answers in turn.
        stat, results = c.call(CORE, 15, struct.pack(">4I", lid, 0, 0, 0))
        self.assertEqual(results, struct.pack(">I", 0))
        write(b"STAT:RUN?")
        stat, results = c.call(CORE, 12, struct.pack(">6I", lid, 100, 1000, 0, 0, 0))
        self.assertEqual(results[12:20], b"RUNNING\n")
        write(b"ABOR")
        c.close()

    def test_bad_calls_get_the_standards_errors_and_nothing_leaks(self):
        port = vxi11_port()
        self.assertNotEqual(port, 0)
        c = Rpc(port)
        create = struct.pack(">iII", 7, 0, 0) + opaque(b"inst0")
        stat, results = c.call(CORE, 10, create)
        self.assertEqual(stat, 0)
        error, lid, abort_port, max_recv = struct.unpack(">4I", results)
        self.assertEqual((error, max_recv), (0, 1 << 20))
        cases = [
            # An opaque longer than the call: garbage.
            (10, struct.pack(">iII", 7, 0, 0) + struct.pack(">I", 1000) + b"inst", (4, None)),
            # A link that does not exist: invalid link identifier.
            (11, struct.pack(">5I", lid + 99, 0, 0, 8, 0), (0, 4)),
            (13, struct.pack(">4I", lid + 99, 0, 0, 0), (0, 4)),
            # A procedure that does not exist.
            (99, b"", (3, None)),
            # A device that is not there.
            (10, struct.pack(">iII", 7, 0, 0) + opaque(b"gpib9,7"), (0, 3)),
        ]
        for proc, args, (want_stat, want_error) in cases:
            with self.subTest(proc=proc, args=args[:8]):
                stat, results = c.call(CORE, proc, args)
                self.assertEqual(stat, want_stat)
                if want_error is not None:
                    self.assertEqual(struct.unpack(">I", results[:4])[0], want_error)
        # Another program, another version.
        self.assertEqual(c.call(CORE + 5, 0, b"")[0], 1)
        self.assertEqual(c.call(CORE, 0, b"", vers=2)[0], 2)
        # The link still works, and a lock held by a connection that vanishes goes with it.
        stat, results = c.call(CORE, 11, struct.pack(">4I", lid, 1000, 0, 8) + opaque(b"SYST:LOCK:REQ?"))
        self.assertEqual(struct.unpack(">2I", results), (0, 14))
        stat, results = c.call(CORE, 12, struct.pack(">6I", lid, 100, 1000, 0, 0, 0))
        self.assertEqual(results[:8], struct.pack(">2I", 0, 4))
        self.assertEqual(results[12:14], b"1\n")
        # Four links at once; a fifth is out of resources.
        for more in range(3):
            self.assertEqual(struct.unpack(">I", c.call(CORE, 10, create)[1][:4])[0], 0)
        self.assertEqual(struct.unpack(">I", c.call(CORE, 10, create)[1][:4])[0], 9)
        c.close()
        # Its lock went with it: a new link may take it at once.
        locking = struct.pack(">iII", 8, 1, 0) + opaque(b"inst0")
        def locked_link():
            d = Rpc(port)
            error = struct.unpack(">I", d.call(CORE, 10, locking)[1][:4])[0]
            d.close()
            return error == 0
        self.assertTrue(wait_for(locked_link))
        # A write of 100 MB: a clean close.
        big = Rpc(port)
        big.s.sendall(struct.pack(">I", 0x80000000 | 100000000) + b"\0" * 65536)
        with self.assertRaises((ConnectionError, OSError)):
            big.recv(4)
        big.close()
        # A control connection that sends junk is closed, and the run goes on.
        s = connect(self.server.port)
        control = int(ask(s, "SYST:COMM:TCP:CONT?\n"))
        s.sendall(b"PROG:DATA " + block(ENDLESS) + b";INIT\n")
        junk = connect(control)
        junk.sendall(b"\xff" * 100 + b"\n" + b"x" * 200)
        self.assertTrue(closed_by_server(junk))
        junk.close()
        self.assertEqual(ask(s, "STAT:RUN?\n"), "RUNNING")
        self.assertEqual(ask(s, "ABOR;STAT:RUN?\n"), "STOPPED")
        s.close()
        # A thousand connections opened and dropped, on every face: nothing is left behind.
        pid = self.server.proc.pid
        def held():
            fds = len(os.listdir("/proc/%d/fd" % pid))
            with open("/proc/%d/status" % pid) as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            return fds, rss
        def churn(n):
            for i in range(n):
                d = socket.create_connection(("127.0.0.1", (self.server.port, port, abort_port, control)[i % 4]),
                                             timeout=10)
                d.close()
        base = held()[0]
        churn(100)  # what the first connections of each kind allocate once
        self.assertTrue(wait_for(lambda: held()[0] <= base), (base, held()))
        before = held()
        churn(1000)
        lidless = Rpc(port)  # served still, once the others have gone
        self.assertEqual(lidless.call(CORE, 0, b"")[0], 0)
        lidless.close()
        self.assertTrue(wait_for(lambda: held()[0] <= before[0]), (before, held()))
        self.assertLess(held()[1] - before[1], 2048, (before, held()))
        self.server.stop()
        self.assertIn("a VXI-11 call larger than", "".join(self.server.log))


class DeviceClearTest(unittest.TestCase):
    def test_a_device_clear_cancels_a_waiting_opc_and_answers_stay_in_their_place(self):
        server = Server("0", "--port", "emulator", "--no-vxi11")
        try:
            s = connect(server.port)
            control_port = int(ask(s, "SYST:COMM:TCP:CONT?\n"))
            s.sendall(b"PROG:DATA " + block(ENDLESS) + b";INIT\n")
            self.assertTrue(wait_for(lambda: ask(s, "STAT:RUN?\n") == "RUNNING"))
            s.sendall(b"*OPC?\n")  # never answered: the run has no end
            time.sleep(0.3)
            # The clear, from socat on the control connection.
            dcl = subprocess.run(["socat", "-t", "5", "-", "TCP:127.0.0.1:%d" % control_port], input="DCL\n",
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(dcl.stdout, "DCL\n", dcl.stderr)
            self.assertTrue(ask(s, "*IDN?\n").startswith("Zelt,"))
            self.assertEqual(ask(s, "STAT:RUN?\n"), "RUNNING")
            self.assertEqual(ask(s, "ABOR;*OPC?\n"), "1")
            s.close()
        finally:
            server.stop()
        self.assertIn("cleared", "".join(server.log))


class TwoHosts:
    """Two machines of the test's own: network, mount and host-name
    namespaces joined by a veth pair (loopback carries no multicast), each
    with its own system bus and Avahi daemon. Needs root."""

    AVAHI_CONF = """[server]
host-name={name}
use-ipv4=yes
use-ipv6=no
allow-interfaces={interface}
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
"""

    def __init__(self, tmp):
        self.tmp = tmp
        self.sides = {}
        tag = "%d" % (os.getpid() % 100000)
        for side, interface, address in [("a", "za" + tag, "10.77.0.1/24"), ("b", "zb" + tag, "10.77.0.2/24")]:
            holder = subprocess.Popen(["unshare", "--net", "--mount", "--uts", "--fork", "--kill-child", "sh", "-c",
                                       "mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon /run/lock"
                                       " && hostname bench-%s && echo ready && exec sleep 100000" % side],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if holder.stdout.readline().strip() != "ready":
                raise unittest.SkipTest("no namespaces here (they need root)")
            pid = int(subprocess.run(["pgrep", "-P", str(holder.pid)], capture_output=True, text=True).stdout.split()[0])
            self.sides[side] = {"holder": holder, "pid": pid, "interface": interface, "address": address}
        a, b = self.sides["a"], self.sides["b"]
        subprocess.run(["ip", "link", "add", a["interface"], "type", "veth", "peer", "name", b["interface"]], check=True)
        for side in self.sides.values():
            subprocess.run(["ip", "link", "set", side["interface"], "netns", str(side["pid"])], check=True)
        for name, side in self.sides.items():
            self.run(name, ["ip", "link", "set", "lo", "up"], check=True)
            self.run(name, ["ip", "addr", "add", side["address"], "dev", side["interface"]], check=True)
            self.run(name, ["ip", "link", "set", side["interface"], "up"], check=True)
            self.run(name, ["dbus-daemon", "--system", "--fork"], check=True)

    def start_avahi(self, name):
        conf = os.path.join(self.tmp, "avahi-%s.conf" % name)
        with open(conf, "w") as f:
            f.write(self.AVAHI_CONF.format(name="bench-" + name, interface=self.sides[name]["interface"]))
        self.run(name, ["avahi-daemon", "--daemonize", "--no-chroot", "--no-drop-root", "--no-rlimits", "-f", conf],
                 check=True)
        if not wait_for(lambda: self.run(name, ["avahi-daemon", "--check"]).returncode == 0):
            raise AssertionError("the Avahi daemon of %s did not start" % name)

    def command(self, name, args):
        return ["nsenter", "-t", str(self.sides[name]["pid"]), "-n", "-m", "-u", *args]

    def run(self, name, args, **kw):
        return subprocess.run(self.command(name, args), capture_output=True, text=True, timeout=60, **kw)

    def close(self):
        for name, side in self.sides.items():
            self.run(name, ["sh", "-c", "kill $(cat /run/avahi-daemon/pid /run/dbus/pid 2>/dev/null) 2>/dev/null"])
            os.kill(side["pid"], 9)  # the namespaces' last process: they go with it
            side["holder"].wait()


class MdnsTest(unittest.TestCase):
    """Zelt published on the LAN through a real Avahi daemon, found from another machine."""

    def setUp(self):
        if shutil.which("avahi-daemon") is None or shutil.which("avahi-browse") is None:
            self.skipTest("avahi-daemon and avahi-utils are not installed (scripts/install-deps.sh installs them)")
        self.tmp = tempfile.mkdtemp()
        self.hosts = TwoHosts(self.tmp)

    def tearDown(self):
        self.hosts.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, *args):
        """zelt-run --serve on machine a, and what it said up to where it serves."""
        proc = subprocess.Popen(self.hosts.command("a", [os.path.join(BIN, "zelt-run"), "--serve", *args,
                                                         "--port", "emulator"]), stderr=subprocess.PIPE, text=True)
        said = []
        for line in proc.stderr:
            said.append(line)
            if "serving SCPI on" in line:
                break
        return proc, said

    def browse(self, kind):
        """What machine b finds of `kind`: the resolved lines of avahi-browse,
        their names unescaped (it writes a space as \\032)."""
        out = self.hosts.run("b", ["avahi-browse", "-rpt", kind]).stdout
        return [re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), l) for l in out.splitlines()
                if l.startswith("=")]

    def seen(self, server):
        """What b browses, with all it sees, for a failure's message."""
        return "browsed: %r; all: %r" % (self.browse("_scpi-raw._tcp"),
                                          self.hosts.run("b", ["avahi-browse", "-apt"]).stdout)

    def stop(self, proc):
        proc.send_signal(2)
        _, rest = proc.communicate(timeout=20)
        return rest

    def test_the_example_runs_one_program_on_every_bench_it_finds(self):
        for name in ("a", "b"):
            self.hosts.start_avahi(name)
        servers = [self.serve("0.0.0.0:0", "--allow", "10.77.0.0/24")[0] for _ in range(3)]
        try:
            self.assertTrue(wait_for(lambda: len(self.browse("_scpi-raw._tcp")) == 3, 30), self.seen(servers[0]))
            program = os.path.join(self.tmp, "short.frq")
            with open(program, "w") as f:
                f.write("dwell 0.2\n440\n880\n")
            example = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "examples", "every_bench.py")
            ran = self.hosts.run("b", ["/usr/bin/python3", "-W", "ignore", example, program])
            self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
            lines = sorted(ran.stdout.splitlines())
            self.assertEqual(lines, ['Zelt on bench-a #2: STOPPED, 0,"No error"', 'Zelt on bench-a #3: STOPPED, 0,"No error"',
                                     'Zelt on bench-a: STOPPED, 0,"No error"'])
        finally:
            for s in servers:
                self.stop(s)

    def test_it_is_found_from_another_machine_and_goes_when_it_stops(self):
        # No daemon yet: one line says so.
        quiet, said = self.serve("10.77.0.1:0", "--allow", "10.77.0.0/24")
        self.stop(quiet)
        self.assertIn("not published on mDNS: no Avahi daemon runs here", "".join(said))
        for name in ("a", "b"):
            self.hosts.start_avahi(name)
        server, said = self.serve("0.0.0.0:0", "--allow", "10.77.0.0/24")
        port = int(re.search(r"serving SCPI on [0-9.]+:([0-9]+)", said[-1]).group(1))
        # A loopback server beside it is not published.
        local, _ = self.serve("127.0.0.1:0")
        try:
            self.assertTrue(wait_for(lambda: any("Zelt on bench-a" in l for l in self.browse("_scpi-raw._tcp")), 20),
                            self.seen(server))
            found = [l for l in self.browse("_scpi-raw._tcp") if "Zelt on bench-a" in l]
            self.assertEqual(len(found), 1, found)
            fields = found[0].split(";")
            self.assertEqual((fields[3], fields[7], fields[8]), ("Zelt on bench-a", "10.77.0.1", str(port)))
            self.assertIn('"model=Tarnix model 2"', fields[9])
            self.assertIn('"serialport=emulator"', fields[9])
            self.assertTrue(any("Zelt on bench-a" in l for l in self.browse("_vxi-11._tcp")))
            lxi = self.hosts.run("b", ["lxi", "discover", "-m"])
            self.assertIn("Zelt on bench-a", lxi.stdout, lxi.stdout + lxi.stderr)
            print(found[0])
            print(lxi.stdout.strip())
            # A second one takes the name that Avahi gives it.
            twin, said_twin = self.serve("0.0.0.0:0", "--allow", "10.77.0.0/24")
            self.assertTrue(wait_for(lambda: any("Zelt on bench-a #2" in l for l in self.browse("_scpi-raw._tcp")), 20),
                            self.seen(twin))
            said_twin = "".join(said_twin) + self.stop(twin)
            self.assertIn("the name Zelt on bench-a is taken; now Zelt on bench-a #2", said_twin)
        finally:
            rest = self.stop(server)
            self.stop(local)
        self.assertIn("published on mDNS as Zelt on bench-a", rest + "".join(said))
        # Gone with the server.
        self.assertTrue(wait_for(lambda: not any("Zelt on" in l for l in self.browse("_scpi-raw._tcp")), 20),
                        self.browse("_scpi-raw._tcp"))


if __name__ == "__main__":
    unittest.main()
