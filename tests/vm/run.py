#!/usr/bin/python3
"""Zelt on the kernel's own serial drivers, in a QEMU guest.

Boots Debian's kernel with a busybox initramfs under software emulation,
with the 8250 driver behind /dev/ttyS1 and the FTDI driver behind
/dev/ttyUSB0, each wired to a zelt-gensim on a Unix socket that reads at the
line's pace. Runs zelt-run in the guest and judges each scenario by the
host's clock, beside the same scenario on a host pseudo-terminal.

usage: run.py [--build DIR] [--only NAME[,NAME]]

Exit status 0 when every scenario passed, 1 when one failed, 77 when the
guest cannot run here (and ZELT_VM_REQUIRED is not set, which makes that 1).
"""

import argparse
import glob
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The USB serial drivers, and the network card of the service guest.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio", "e1000"]
ADAPTER_SERIAL = "ZELT0001"
OTHER_SERIAL = "ZELT0002"

# 2 ms and 10 ms steps, one command of 4 bytes each (2.08 ms on the line).
STEPS = "repeat 5000\ndwell 0.002\n1000\ndwell 0.01\n2000\nend repeat\n"
SHORT = "dwell 0.05\n1000\n2000\n3000\n"
STEP_BYTES = 4
STEP_LINE_S = STEP_BYTES * 10 / 19200.0


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def say(text):
    print(text, flush=True)


def sh(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw).stdout


# ---- the guest, built from Debian's packages and cached ----

def download(package, cache):
    """The .deb of `package` in `cache`, fetched once."""
    found = glob.glob(os.path.join(cache, package + "_*.deb"))
    if found:
        return found[0]
    try:
        subprocess.run(["apt-get", "download", package], cwd=cache, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    except (OSError, subprocess.CalledProcessError) as e:
        raise Skip("cannot fetch %s from Debian: %s" % (package, getattr(e, "stderr", e)))
    return glob.glob(os.path.join(cache, package + "_*.deb"))[0]


def kernel(cache):
    """Debian's own kernel, unpacked (never installed): vmlinuz and its modules."""
    deps = sh(["apt-cache", "depends", "linux-image-amd64"])
    m = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)", deps)
    if not m:
        raise Skip("no linux-image package for amd64 is known to apt")
    package = m.group(1)
    tree = os.path.join(cache, package)
    if not os.path.isdir(tree):
        deb = download(package, cache)
        subprocess.run(["dpkg-deb", "-x", deb, tree + ".part"], check=True)
        os.rename(tree + ".part", tree)
    vmlinuz = glob.glob(os.path.join(tree, "boot", "vmlinuz-*"))[0]
    modules = {}
    for name in MODULES:
        hits = glob.glob(os.path.join(tree, "lib", "modules", "*", "kernel", "**", name + ".ko*"), recursive=True)
        if not hits:
            raise Skip("the kernel package has no module " + name)
        modules[name] = hits[0]
    return vmlinuz, modules


def copy_module(path, dest):
    """A kernel module as busybox's insmod takes it: not compressed."""
    if path.endswith(".xz"):
        with open(dest, "wb") as out:
            subprocess.run(["xz", "-dc", path], check=True, stdout=out)
    else:
        shutil.copy(path, dest)


def busybox(cache):
    tree = os.path.join(cache, "busybox-static")
    if not os.path.isdir(tree):
        subprocess.run(["dpkg-deb", "-x", download("busybox-static", cache), tree + ".part"], check=True)
        os.rename(tree + ".part", tree)
    return os.path.join(tree, "bin", "busybox")


def libraries(binary):
    """The shared libraries `binary` loads, with the loader."""
    libs = []
    for line in sh(["ldd", binary]).splitlines():
        m = re.search(r"(/\S+)", line.split("=>")[-1])
        if m and os.path.exists(m.group(1)):
            libs.append(m.group(1))
    return libs


def initramfs(build, cache, work):
    """The guest's whole file system: busybox, the modules, zelt-run, zelt-guard, the probe."""
    _, modules = kernel(cache)
    stage = os.path.join(work, "root")
    for d in ["bin", "lib/modules", "zelt/bin", "etc", "proc", "sys", "dev", "tmp"]:
        os.makedirs(os.path.join(stage, d), exist_ok=True)
    shutil.copy(busybox(cache), os.path.join(stage, "bin", "busybox"))
    shutil.copy(os.path.join(HERE, "init.sh"), os.path.join(stage, "init"))
    os.chmod(os.path.join(stage, "init"), 0o755)
    shutil.copy(os.path.join(HERE, "guest.sh"), os.path.join(stage, "zelt"))
    for name, path in modules.items():
        copy_module(path, os.path.join(stage, "lib/modules", name + ".ko"))
    programs = [os.path.join(build, "bin", p) for p in ("zelt-run", "zelt-guard")]
    for p in programs:
        shutil.copy(p, os.path.join(stage, "zelt/bin"))
    for lib in sorted(set(sum((libraries(p) for p in programs), []))):
        dest = os.path.join(stage, lib.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy(lib, dest)
    probe = os.path.join(stage, "zelt/bin/probe")
    subprocess.run(["gcc", "-static", "-O2", "-o", probe, os.path.join(HERE, "probe.c")], check=True)
    with open(os.path.join(stage, "zelt/steps.frq"), "w") as f:
        f.write(STEPS)
    with open(os.path.join(stage, "zelt/short.frq"), "w") as f:
        f.write(SHORT)
    with open(os.path.join(stage, "etc/passwd"), "w") as f:
        # One user outside the group that owns serial ports, one in it.
        f.write("root:x:0:0:root:/root:/bin/sh\noutsider:x:1000:1000::/tmp:/bin/sh\nplayer:x:1001:1001::/tmp:/bin/sh\n")
    with open(os.path.join(stage, "etc/group"), "w") as f:
        f.write("root:x:0:\ndialout:x:20:player\noutsider:x:1000:\nplayer:x:1001:\n")
    image = os.path.join(work, "initrd.cpio")
    files = subprocess.run(["find", "."], cwd=stage, check=True, stdout=subprocess.PIPE).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=stage, input=files, stdout=out, check=True)
    return image


def apt_mirror():
    """The Debian mirror that apt uses here, for debootstrap to use too."""
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")) + ["/etc/apt/sources.list"]:
        try:
            text = open(path).read()
        except OSError:
            continue
        m = re.search(r"^URIs:\s*(\S+/debian)\s*$", text, re.M) or re.search(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+/debian)\s", text, re.M)
        if m:
            return m.group(1)
    return "http://deb.debian.org/debian"


def udev_root(cache):
    """A Debian system with udev and the package's libraries, as one cpio
    archive, built once with debootstrap (which needs root)."""
    image = os.path.join(cache, "udev-root-2.cpio")  # named anew whenever the package's libraries change
    if os.path.exists(image):
        return image
    if os.geteuid() != 0:
        raise Skip("the udev guest is made with debootstrap, which needs root")
    if shutil.which("debootstrap") is None:
        raise Skip("debootstrap is not installed (apt-get install debootstrap)")
    tree = os.path.join(cache, "udev-root")
    shutil.rmtree(tree, ignore_errors=True)
    mirror = os.environ.get("ZELT_VM_MIRROR") or apt_mirror()
    try:
        subprocess.run(["debootstrap", "--variant=minbase", "--include=udev", "bookworm", tree, mirror],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # The package's own libraries, so that it installs with no network.
        subprocess.run(["chroot", tree, "apt-get", "install", "-y", "-qq", "--no-install-recommends",
                        "libwxgtk3.2-1", "libwxbase3.2-1", "libavahi-client3"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        subprocess.run(["chroot", tree, "apt-get", "clean"], check=True)
    except subprocess.CalledProcessError as e:
        raise Skip("cannot make the udev guest: %s" % (e.stderr or e)[-400:])
    for d in ["var/lib/apt/lists", "usr/share/doc", "usr/share/man", "usr/share/locale", "usr/share/info"]:
        shutil.rmtree(os.path.join(tree, d), ignore_errors=True)
    files = subprocess.run(["find", "."], cwd=tree, check=True, stdout=subprocess.PIPE).stdout
    with open(image + ".part", "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=tree, input=files, stdout=out, check=True)
    os.rename(image + ".part", image)
    shutil.rmtree(tree, ignore_errors=True)
    return image


def udev_initramfs(cache, work, deb, init="init-udev.sh"):
    """A Debian guest's archive, with this build's package and the probe on
    top, started by `init`; the service guest's (init-systemd.sh) has the
    host's shell as a unit of systemd's."""
    _, modules = kernel(cache)
    stage = os.path.join(work, "top-" + init)
    for d in ["zelt/modules", "usr/local/bin"]:
        os.makedirs(os.path.join(stage, d), exist_ok=True)
    shutil.copy(os.path.join(HERE, init), os.path.join(stage, "init"))
    if init == "init-systemd.sh":
        units = os.path.join(stage, "etc/systemd/system")
        os.makedirs(os.path.join(units, "multi-user.target.wants"))
        shutil.copy(os.path.join(HERE, "systemd", "zelt-console.service"), units)
        os.symlink("../zelt-console.service", os.path.join(units, "multi-user.target.wants", "zelt-console.service"))
    os.chmod(os.path.join(stage, "init"), 0o755)
    shutil.copy(os.path.join(HERE, "guest.sh"), os.path.join(stage, "zelt"))
    shutil.copy(busybox(cache), os.path.join(stage, "zelt", "busybox"))
    for name, path in modules.items():
        copy_module(path, os.path.join(stage, "zelt/modules", name + ".ko"))
    shutil.copy(deb, os.path.join(stage, "zelt"))
    subprocess.run(["gcc", "-static", "-O2", "-o", os.path.join(stage, "usr/local/bin/probe"),
                    os.path.join(HERE, "probe.c")], check=True)
    image = os.path.join(work, "initrd-%s.cpio" % init)
    files = subprocess.run(["find", "."], cwd=stage, check=True, stdout=subprocess.PIPE).stdout
    # The kernel takes archives one after another: the cached system, then this.
    with open(image, "wb") as out:
        with open(udev_root(cache), "rb") as base:
            shutil.copyfileobj(base, out, 1 << 20)
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=stage, input=files, stdout=out, check=True)
    return image


# ---- the host's side ----

class Lines:
    """A process's output lines, each with the host's time it was read."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            t = time.monotonic()
            line = raw.decode("utf-8", "replace").rstrip("\r\n") if isinstance(raw, bytes) else raw.rstrip("\n")
            with self.cond:
                self.lines.append((t, line))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))
            self.cond.notify_all()

    def wait(self, test, start, timeout):
        """The first index from `start` whose line passes `test`, or -1 at the deadline."""
        deadline = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    if self.lines[i][1] is None:
                        return -1
                    if test(self.lines[i][1]):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return -1
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.lines)

    def since(self, start):
        with self.cond:
            return [l for l in self.lines[start:] if l[1] is not None]


class Generator:
    """zelt-gensim, on a Unix socket (for the guest) or a pseudo-terminal (for the host).

    Each command is timed by the generator's own stamp, on the host's clock:
    the stamp is taken as the bytes arrive, where this script's reading of
    its output may come late on a busy machine."""

    def __init__(self, build, socket_path=None):
        args = [os.path.join(build, "bin", "zelt-gensim")]
        if socket_path:
            args += ["--socket", socket_path]
        # A generator's own timing is exact: its reader on real-time
        # scheduling where this user may have it.
        if shutil.which("chrt") and subprocess.run(["chrt", "-f", "10", "true"], stderr=subprocess.DEVNULL).returncode == 0:
            args = ["chrt", "-f", "10"] + args
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stdout)
        i = self.out.wait(lambda l: True, 0, 10)
        if i < 0:
            raise Failed("zelt-gensim did not start: " + self.proc.stderr.read().decode())
        self.port = self.out.lines[i][1]
        self.mark = i + 1

    def commands(self, start=None):
        """The commands from index `start`, each (host time, line)."""
        lines = self.out.since(self.mark)
        stamped = []
        for t, line in lines:
            m = re.match(r"\+(\d+\.\d+)s ", line)
            if m:
                stamped.append((t, float(m.group(1)), line))
        if not stamped:
            return []
        # The stamps' zero on the host's clock: the line read soonest after its stamp.
        zero = min(t - s for t, s, _ in stamped)
        first = 0 if start is None else max(0, start - self.mark)
        return [(zero + s, line) for _, s, line in stamped[first:]]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def is_step(line):
    return re.search(r"\bN [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}\b", line) is not None


def is_reset(line):
    return re.search(r"\bt 00x10\b", line) is not None


def first_at(cmds, t):
    """The index of the first command that came at `t` or later."""
    return next((i for i, c in enumerate(cmds) if c[0] >= t), len(cmds))


def resting_end(cmds, start):
    """The time the resting commands' last arrived after index `start`, and the index of the Reset."""
    for i in range(start, len(cmds)):
        if is_reset(cmds[i][1]):
            tail = [c for c in cmds[i + 1:i + 4]]
            if len(tail) == 3 and tail[0][1].split()[1] == "c" and tail[2][1].split()[1] == "O":
                return tail[2][0], i
    return None, -1


def steps_since(gen, start):
    """How many step commands the generator has had since index `start`."""
    return sum(1 for c in gen.commands(start) if is_step(c[1]))


def wait_for_steps(gen, start, steps, where):
    if not wait_for(lambda: steps_since(gen, start) >= steps, 60):
        raise Failed("the run on %s did not play" % where)


def rested_after(gen, start, t, timeout=10):
    """When the resting commands had come after host time `t`; None if not within `timeout`."""
    rested = lambda: resting_end(gen.commands(start), first_at(gen.commands(start), t))[0]
    wait_for(lambda: rested() is not None, timeout)
    return rested()


def judge_rest(results, scenario, where, rest_t, since_t, what):
    results.add(scenario, where, rest_t is not None,
                "rested %.0f ms after %s" % ((rest_t - since_t) * 1000, what) if rest_t is not None
                else "no resting commands within 10 s")


class Guest:
    def __init__(self, vmlinuz, initrd, work, gen_8250, gen_usb, memory_mb=256, forward=None):
        """`forward`: a host port that reaches the guest's port 5025 (QEMU's
        user network), for the service guest, which boots systemd."""
        self.qmp_path = os.path.join(work, "qmp-%d-%s.sock" % (memory_mb, forward))
        self.usb_chardev = "usbgen"
        append = "console=ttyS0 quiet loglevel=3 panic=-1"
        net = []
        if forward:
            # The shell is a unit: no login on the console, no status lines
            # over its words; the card keeps the kernel's name, eth0.
            append += " systemd.show_status=0 systemd.mask=serial-getty@ttyS0.service net.ifnames=0"
            net = ["-netdev", "user,id=lan,hostfwd=tcp:127.0.0.1:%d-:5025" % forward,
                   "-device", "e1000,netdev=lan"]
        args = ["qemu-system-x86_64", "-accel", "tcg", "-m", str(memory_mb), "-nodefaults", "-no-user-config",
                "-display", "none", "-no-reboot",
                "-kernel", vmlinuz, "-initrd", initrd,
                "-append", append,
                "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
                "-chardev", "socket,id=gen,path=" + gen_8250, "-device", "isa-serial,chardev=gen",
                "-device", "qemu-xhci,id=xhci",
                "-chardev", "socket,id=%s,path=%s" % (self.usb_chardev, gen_usb),
                "-device", self.adapter_args(ADAPTER_SERIAL),
                "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path] + net
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stdout)
        i = self.out.wait(lambda l: l.startswith("@@ ready"), 0, 120)
        if i < 0:
            err = self.proc.stderr.read1(4000).decode("utf-8", "replace") if self.proc.poll() is not None else ""
            raise Skip("the guest did not come up: " + (err.strip() or "no word from it in 120 s"))
        self.boot_s = self.out.lines[i][0] - self.started
        self.kernel = self.out.lines[i][1].split()[-1]
        self.mark = i + 1
        self.qmp = None
        # The USB adapter comes up after the shell: its driver probes it.
        rc, printed = self.run("probe node /dev/ttyUSB0 30000")
        if rc != 0:
            raise Failed("the guest's FTDI adapter did not come up: %s" % [l for _, l in printed])

    def adapter_args(self, serial):
        # The serial string and the USB port are pinned: QEMU's default serial
        # holds the port path, and the by-id name is made of the serial.
        return "usb-serial,id=adapter,chardev=%s,serial=%s,bus=xhci.0,port=1" % (self.usb_chardev, serial)

    def run(self, line, timeout=60):
        """Runs `line` in the guest's shell: its exit status and the lines it printed, each timed."""
        start = self.out.count()
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        i = self.out.wait(lambda l: l.startswith("@@ done "), start, timeout)
        if i < 0:
            if self.proc.poll() is not None:
                raise Failed("the guest ended (QEMU's status %d) during %r: %s" %
                             (self.proc.returncode, line, self.proc.stderr.read().decode("utf-8", "replace")[-600:]))
            raise Failed("the guest did not finish %r within %d s" % (line, timeout))
        printed = self.out.since(start)[: i - start]
        return int(self.out.lines[i][1].split()[2]), printed

    def value(self, printed, key):
        for t, l in printed:
            if l.startswith("@@ " + key + " ") or l == "@@ " + key:
                return t, l.split()[2:]
        raise Failed("the guest did not say %r: %s" % (key, [l for _, l in printed]))

    # QMP: unplug and replug of the USB adapter.
    def _qmp(self, command, arguments=None):
        if self.qmp is None:
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(30)
            s.connect(self.qmp_path)
            self.qmp = s.makefile("rw")
            json.loads(self.qmp.readline())
            self._qmp("qmp_capabilities")
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp.write(json.dumps(msg) + "\n")
        self.qmp.flush()
        while True:
            reply = json.loads(self.qmp.readline())
            if "return" in reply or "error" in reply:
                if "error" in reply:
                    raise Failed("QMP %s: %s" % (command, reply["error"]))
                return reply
            self.events.append(reply) if hasattr(self, "events") else setattr(self, "events", [reply])

    def unplug(self):
        """Pulls the adapter out: the host's time it was pulled, once the guest has let it go."""
        pulled = time.monotonic()
        self._qmp("device_del", {"id": "adapter"})
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if any(e.get("event") == "DEVICE_DELETED" and e.get("data", {}).get("device") == "adapter"
                   for e in getattr(self, "events", [])):
                self.events = []
                return pulled
            self.qmp.write(json.dumps({"execute": "query-status"}) + "\n")
            self.qmp.flush()
            while True:
                reply = json.loads(self.qmp.readline())
                if "return" in reply:
                    break
                self.events = getattr(self, "events", []) + [reply]
            time.sleep(0.01)
        raise Failed("the adapter was not let go within 10 s")

    def plug(self, serial):
        props = dict(kv.split("=", 1) for kv in self.adapter_args(serial).split(",")[1:])
        props["driver"] = "usb-serial"
        props["port"] = "1"
        self._qmp("device_add", props)
        return time.monotonic()

    def stop(self):
        try:
            self.proc.stdin.write(b"poweroff -f\n")
            self.proc.stdin.flush()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


# ---- the scenarios ----

class Results:
    def __init__(self):
        self.rows = []
        self.failures = []

    def note(self, scenario, where, why):
        self.rows.append((scenario, where, "n/a", why))
        say("  %-4s %-22s %-14s %s" % ("n/a", scenario, where, why))

    def add(self, scenario, where, ok, figure):
        self.rows.append((scenario, where, "ok" if ok else "FAIL", figure))
        say("  %-4s %-22s %-14s %s" % ("ok" if ok else "FAIL", scenario, where, figure))
        if not ok:
            self.failures.append("%s on %s: %s" % (scenario, where, figure))


def log_offsets(csv_rows, arrivals):
    """Each logged step's time against its arrival at the generator, in order:
    the largest distance from the median offset, in ms, and how many were paired."""
    times = []
    for row in csv_rows:
        f = row.split(",")
        if len(f) >= 6 and f[0].isdigit() and f[1] == "A":  # channel A's steps are the N commands
            times.append(int(f[0]))
    n = min(len(times), len(arrivals))
    if n < 10:
        return None, n
    offsets = [arrivals[i] * 1000.0 - times[i] for i in range(n)]
    mid = statistics.median(offsets)
    far = [(i, round(o - mid, 1)) for i, o in enumerate(offsets) if abs(o - mid) > 3]
    if far and os.environ.get("ZELT_VM_DEBUG"):
        say("    far from the median: %s; log %s; arrivals %s" %
            (far[:20], times[:4], [round((a - arrivals[0]) * 1000, 1) for a in arrivals[:4]]))
    return max(abs(o - mid) for o in offsets), n


def judge_stop(results, where, gen, start, signal_t, kill_us, csv_rows, rc):
    cmds = gen.commands(start)
    t_sig = signal_t + kill_us / 1e6
    first_after = first_at(cmds, signal_t)
    rest_t, reset_i = resting_end(cmds, first_after)
    if rest_t is None:
        results.add("SIGINT: rest", where, False, "no resting commands after the signal")
        return
    ms = (rest_t - t_sig) * 1000
    results.add("SIGINT: rest", where, ms <= 30 and rc == 130, "%.1f ms after the signal, exit %d" % (ms, rc))
    # A step whose bytes were on the wire at the signal cannot be called
    # back: those whose first byte left after it count.
    in_flight = sum(1 for c in cmds[first_after:reset_i]
                    if is_step(c[1]) and c[0] - STEP_LINE_S > t_sig) * STEP_BYTES
    results.add("SIGINT: sent after", where, in_flight <= STEP_BYTES,
                "%d step bytes began after the signal" % in_flight)
    arrivals = [c[0] for c in cmds if is_step(c[1])]
    spread, n = log_offsets(csv_rows, arrivals)
    results.add("--log against arrival", where, spread is not None and spread <= 5,
                "%s over %d steps" % ("no log" if spread is None else "%.1f ms from the median" % spread, n))


def start_run(guest, gen, dev, extra="", steps=200, runner="zelt-run", program="/zelt/steps.frq"):
    """zelt-run playing the steps on `dev` in the guest: its pid, and where the
    generator's log stood at its start."""
    start = gen.out.count()
    _, printed = guest.run("%s %s--port %s %s >/tmp/out 2>/tmp/err & echo \"@@ pid $!\"" %
                           (runner, extra, dev, program))
    pid = guest.value(printed, "pid")[1][0]
    if not wait_for(lambda: steps_since(gen, start) >= steps, 60):
        _, printed = guest.run("cat /tmp/err")
        raise Failed("the run on %s did not play: %s" % (dev, " ".join(l for _, l in printed)))
    return pid, start


def guest_stop(results, guest, gen, dev, where):
    pid, start = start_run(guest, gen, dev, "--log /tmp/log.csv ")
    _, printed = guest.run("probe signal INT %s" % pid)
    signal_t = guest.value(printed, "signal")[0]
    kill_us = int(guest.value(printed, "sent")[1][0])
    _, printed = guest.run("wait %s; echo \"@@ rc $?\"" % pid)
    rc = int(guest.value(printed, "rc")[1][0])
    _, printed = guest.run("cat /tmp/log.csv")
    judge_stop(results, where, gen, start, signal_t, kill_us, [l for _, l in printed], rc)


def guest_queue(results, guest, gen, dev, where):
    """Stop while the driver holds bytes: the generator stops reading, as a
    line that stalls, so that the driver's queue fills behind the socket's
    slack. What the queue held at the signal must never reach the generator:
    every step the run wrote is in its log, and those thrown away are the
    ones that never came."""
    pid, start = start_run(guest, gen, dev, "--log /tmp/log.csv ")
    gen.proc.send_signal(19)  # SIGSTOP: the generator takes nothing more
    try:
        time.sleep(2.5)
        _, printed = guest.run("probe outq %s; probe signal INT %s" % (dev, pid))
        queued = int(guest.value(printed, "outq")[1][0])
        time.sleep(0.3)
    finally:
        gen.proc.send_signal(18)  # SIGCONT
    guest.run("wait %s" % pid)
    ok = wait_for(lambda: resting_end(gen.commands(start), 0)[0] is not None, 10)
    _, printed = guest.run("cat /tmp/log.csv")
    written = sum(1 for _, l in printed if re.match(r"^\d+,A,", l)) * STEP_BYTES
    came = steps_since(gen, start) * STEP_BYTES
    thrown = written - came
    results.add("Stop with a queue", where, ok and queued > 0 and thrown >= queued - STEP_BYTES,
                "TIOCOUTQ %d at the signal; %d step bytes thrown away, then %s" %
                (queued, thrown, "the resting commands" if ok else "no rest"))


def guest_kill(results, guest, gen, dev, where, scenario="kill -9: guardian", **run):
    """kill -9 of zelt-run in the guest: its guardian rests the generator."""
    pid, start = start_run(guest, gen, dev, steps=100, **run)
    _, printed = guest.run("probe signal KILL %s; wait %s" % (pid, pid))
    signal_t = guest.value(printed, "signal")[0]
    judge_rest(results, scenario, where, rested_after(gen, start, signal_t), signal_t,
               "kill -9 of " + run.get("runner", "zelt-run"))


def guest_unplug(results, guest, gen):
    where = "/dev/ttyUSB0"
    # Pulled out mid-run, no wait: the link is lost and said so.
    pid, start = start_run(guest, gen, where, steps=100)
    pulled = guest.unplug()
    _, printed = guest.run("wait %s; echo \"@@ rc $?\"; cat /tmp/err" % pid)
    rc_t, rc = guest.value(printed, "rc")
    err = " ".join(l for _, l in printed if not l.startswith("@@"))
    said = "the generator link failed" in err
    results.add("unplug: link lost", where, int(rc[0]) == 2 and said and rc_t - pulled <= 1.0,
                "exit %s %.0f ms after the unplug; %s" % (rc[0], (rc_t - pulled) * 1000,
                                                         "said" if said else "said nothing: " + err[:120]))
    guest.plug(ADAPTER_SERIAL)
    guest.run("probe node /dev/ttyUSB0 10000")

    # Pulled out, then the same adapter back: rested as soon as it is there.
    replug_same(results, guest, gen, "/dev/ttyUSB0", where, "replug: rested")

    # Another adapter under the same name: not one byte.
    pid, start = start_run(guest, gen, where, "--wait-replug 4 ", steps=100)
    guest.unplug()
    other = gen.out.count()
    guest.plug(OTHER_SERIAL)
    _, printed = guest.run("wait %s; echo \"@@ rc $?\"; cat /tmp/err" % pid, timeout=60)
    got = len(gen.commands(other))
    results.add("replug: other adapter", where, got == 0, "%d commands reached it" % got)
    guest.unplug()
    guest.plug(ADAPTER_SERIAL)
    guest.run("probe node /dev/ttyUSB0 10000")


def replug_same(results, guest, gen, port, where, scenario, **run):
    """zelt-run --wait-replug on `port`, the adapter pulled out and the same
    one plugged back: the generator rested as soon as `port` is there again."""
    pid, _ = start_run(guest, gen, port, "--wait-replug 30 ", steps=100, **run)
    guest.unplug()
    time.sleep(1)
    back = gen.out.count()
    guest.plug(ADAPTER_SERIAL)
    _, printed = guest.run("probe node %s 10000" % port)
    node_t = guest.value(printed, "node")[0]
    ok = wait_for(lambda: resting_end(gen.commands(back), 0)[0] is not None, 10)
    rest_t = resting_end(gen.commands(back), 0)[0]
    _, printed = guest.run("wait %s; echo \"@@ rc $?\"; cat /tmp/err" % pid)
    said = " ".join(l for _, l in printed if not l.startswith("@@"))
    results.add(scenario, where, ok and rest_t - node_t <= 1.0,
                "%.0f ms after %s came back" % ((rest_t - node_t) * 1000, os.path.basename(port)) if ok
                else "not rested within 10 s: " + said[-300:])


def guest_dialout(results, guest, gen, dev):
    rc, printed = guest.run("su outsider -c '/zelt/bin/zelt-run --port %s /zelt/short.frq' 2>&1" % dev)
    text = " ".join(l for _, l in printed)
    said = "Permission denied" in text and "dialout" in text
    results.add("outside dialout", dev, rc == 2 and said, "exit %d, %s" % (rc, "advice given" if said else text[:160]))
    start = gen.out.count()
    rc, printed = guest.run("su player -c '/zelt/bin/zelt-run --port %s /zelt/short.frq' >/dev/null 2>&1; "
                            "echo \"@@ rc $?\"" % dev)
    steps = steps_since(gen, start)
    rc = int(guest.value(printed, "rc")[1][0])
    results.add("inside dialout", dev, rc == 0 and steps == 4, "exit %d, %d steps played (the starting state and 3)" % (rc, steps))


BY_ID = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_%s-if00-port0" % ADAPTER_SERIAL


def udev_scenarios(results, guest, gen, deb):
    """The package as a user installs it, and the adapter by its by-id name."""
    where = "udev guest"
    rc, printed = guest.run("apt-get install -y ./zelt/%s >/tmp/apt.log 2>&1; echo \"@@ rc $?\"; "
                            "ls -lL %s; zelt-run --version" % (os.path.basename(deb), BY_ID), timeout=240)
    rc = int(guest.value(printed, "rc")[1][0])
    text = " ".join(l for _, l in printed)
    results.add("apt-get install ./zelt", where, rc == 0 and "dialout" in text and "zelt-run" in text,
                "exit %d; %s" % (rc, text[-160:]))
    guest.run("cd /tmp; export PATH=/usr/bin:$PATH")
    # The installed runner and its installed guardian, through the real driver.
    guest_kill(results, guest, gen, BY_ID, where, "installed guardian", runner="/usr/bin/zelt-run",
               program="/tmp/steps.frq")
    # Replug by the name udev gives the adapter.
    replug_same(results, guest, gen, BY_ID, where, "replug by by-id name", runner="/usr/bin/zelt-run",
                program="/tmp/steps.frq")


SERVICE = "zelt-serve@$(systemd-escape --path %s).service" % BY_ID
SERVICE_LONG = "repeat 5000\ndwell 0.01\n1000\n2000\nend repeat\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Bench:
    """The host's SCPI client of the service in the guest, through QEMU's
    port forward: PyVISA, as a lab's script reaches a bench PC."""

    def __init__(self, port, timeout=120):
        import pyvisa  # the suite's own client; only this guest needs it
        self.rm = pyvisa.ResourceManager("@py")
        self.inst = None
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                self.inst = self.rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n",
                                                  write_termination="\n", timeout=20000)
                self.idn = self.inst.query("*IDN?")
                return
            except Exception as e:  # the forward accepts before the service listens
                last = e
                self._close_instrument()
                time.sleep(0.5)
        self.rm.close()
        raise Failed("the service did not answer through the port forward: %s" % last)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._close_instrument()
        self.rm.close()

    def load(self, program):
        self.inst.write_binary_values("PROG:DATA ", program.encode(), datatype="B")
        return self.inst.query("PROG:CHEC?")

    def _close_instrument(self):
        if self.inst is not None:
            try:
                self.inst.close()
            except Exception:
                pass
            self.inst = None


def service_plays(results, forward, gen, scenario):
    """A short program played through the service, judged on the generator."""
    with Bench(forward) as bench:
        start = gen.out.count()
        check = bench.load(SHORT)
        bench.inst.write("INIT")
        done = bench.inst.query("*OPC?")
        state = bench.inst.query("STAT:RUN?")
        steps = steps_since(gen, start)
        results.add(scenario, "service guest", check.startswith("1,") and done == "1" and state == "STOPPED"
                    and steps == 4, "%s; check %s, *OPC? %s, %s, %d steps on the generator" %
                    (bench.idn, check, done, state, steps))


def service_playing(forward, gen):
    """The long program playing through the service: where the generator's log stood."""
    with Bench(forward) as bench:
        start = gen.out.count()
        bench.load(SERVICE_LONG)
        bench.inst.write("INIT")
        wait_for_steps(gen, start, 100, "the service")
        return start


def service_state(guest, want, seconds=30):
    """The unit's state once it is one of `want` (a|b), or what it is after `seconds`."""
    loop = ("i=0; while [ $i -lt %d ]; do case \"$(systemctl is-active \"$unit\")\" in %s) break;; esac; "
            "sleep 0.2; i=$((i+1)); done; echo \"@@ state $(systemctl is-active \"$unit\")\"" % (seconds * 5, want))
    _, printed = guest.run(loop, timeout=seconds + 30)
    return guest.value(printed, "state")[1][0]


def service_scenarios(results, guest, gen, deb, forward):
    """The package's service, started and stopped by systemd, followed by the
    adapter, and driven from the host."""
    where = "service guest"
    rc, printed = guest.run("apt-get install -y ./zelt/%s >/tmp/apt.log 2>&1; echo \"@@ rc $?\"" %
                            os.path.basename(deb), timeout=240)
    if int(guest.value(printed, "rc")[1][0]) != 0:
        _, printed = guest.run("tail -n 5 /tmp/apt.log")
        raise Failed("the package did not install: %s" % " ".join(l for _, l in printed))
    # The user's part: the network, and serve.conf opened to the host (QEMU's
    # user network brings the host's connections from 10.0.2.2).
    guest.run("/zelt/busybox ip addr add 10.0.2.15/24 dev eth0; /zelt/busybox ip link set eth0 up")
    guest.run("printf 'ZELT_SERVE=0.0.0.0:5025\\nZELT_OPTIONS=--allow 10.0.2.2/32\\n' >/etc/zelt/serve.conf")
    guest.run("unit=%s" % SERVICE)
    rc, printed = guest.run('systemctl enable --now "$unit" 2>&1')
    state = service_state(guest, "active")
    results.add("systemctl enable --now", where, rc == 0 and state == "active", "exit %d, %s" % (rc, state))
    if state != "active":
        _, printed = guest.run('journalctl -u "$unit" -o cat --no-pager | tail -n 8')
        raise Failed("the service did not start: %s" % " | ".join(l for _, l in printed))
    service_plays(results, forward, gen, "played through it")

    # systemctl stop in the middle of a run: the generator at rest.
    start = service_playing(forward, gen)
    stop_t = time.monotonic()
    _, printed = guest.run('systemctl stop "$unit"; echo "@@ result $(systemctl show -p Result --value "$unit")"')
    result = guest.value(printed, "result")[1][0]
    rest_t = rested_after(gen, start, stop_t)
    results.add("systemctl stop: rest", where, rest_t is not None and result == "success",
                "rested %.0f ms after systemctl stop; result %s" % ((rest_t - stop_t) * 1000, result)
                if rest_t is not None else "no resting commands within 10 s; result " + result)

    # The adapter pulled out mid-run: the service goes with it (failed, for
    # the run it broke off), comes back with it, and rests the generator.
    guest.run('systemctl start "$unit"')
    service_playing(forward, gen)
    guest.unplug()
    gone = service_state(guest, "inactive|failed")
    back_at = gen.out.count()
    guest.plug(ADAPTER_SERIAL)
    _, printed = guest.run("probe node %s 10000" % BY_ID)
    node_t = guest.value(printed, "node")[0]
    back = service_state(guest, "active")
    wait_for(lambda: resting_end(gen.commands(back_at), 0)[0] is not None, 10)
    rest_t = resting_end(gen.commands(back_at), 0)[0]
    results.add("replug: follows the adapter", where, gone in ("inactive", "failed") and back == "active",
                "%s once unplugged, %s once plugged back" % (gone, back))
    results.add("replug: rested", where, rest_t is not None,
                "%.0f ms after the adapter came back" % ((rest_t - node_t) * 1000) if rest_t is not None
                else "not rested within 10 s")
    service_plays(results, forward, gen, "played after the replug")

    _, printed = guest.run('systemd-analyze security --no-pager "$unit" | tail -n 1')
    score = " ".join(l for _, l in printed if "exposure" in l)
    m = re.search(r"exposure level for \S+: (\d+\.\d+)", score)
    results.add("systemd-analyze security", where, m is not None and float(m.group(1)) <= 2.5,
                "exposure %s" % (m.group(1) if m else "not said: " + score[:160]))
    # The journal has a line for each client, run and fault.
    _, printed = guest.run('journalctl -u "$unit" -o cat --no-pager')
    journal = [l for _, l in printed if l.startswith("zelt-run: ")]
    for line in journal[-6:]:
        say("    journal: " + line)
    wanted = ["client 10.0.2.2 connected", "a run started", "the run ended", "client 10.0.2.2 gone"]
    missing = [w for w in wanted if not any(w in l for l in journal)]
    results.add("journal", where, not missing, "%d lines of zelt-run's%s" %
                (len(journal), "; none says " + ", ".join(missing) if missing else ""))

    # A shutdown in the middle of a run rests the generator before the power goes.
    start = service_playing(forward, gen)
    off_t = time.monotonic()
    guest.proc.stdin.write(b"systemctl poweroff\n")
    guest.proc.stdin.flush()
    try:
        guest.proc.wait(120)
        off = "off %.0f s after" % (time.monotonic() - off_t)
    except subprocess.TimeoutExpired:
        off = "still on 120 s after"
    rest_t = rested_after(gen, start, off_t)
    results.add("shutdown: rest", where, rest_t is not None and off.startswith("off"),
                "rested %.0f ms after systemctl poweroff; %s" % ((rest_t - off_t) * 1000, off)
                if rest_t is not None else "no resting commands; " + off)


def host_stop(results, build, work):
    """The same Stop on a host pseudo-terminal, for the table."""
    gen = Generator(build)
    try:
        start = gen.out.count()
        log = os.path.join(work, "host-log.csv")
        prog = os.path.join(work, "steps.frq")
        with open(prog, "w") as f:
            f.write(STEPS)
        run = subprocess.Popen([os.path.join(build, "bin", "zelt-run"), "--port", gen.port, "--log", log, prog],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_steps(gen, start, 200, "the pseudo-terminal")
        signal_t = time.monotonic()
        run.send_signal(2)
        kill_us = (time.monotonic() - signal_t) * 1e6
        rc = run.wait(30)
        rc = 128 - rc if rc < 0 else rc
        wait_for(lambda: resting_end(gen.commands(start), 0)[0] is not None, 5)
        with open(log) as f:
            rows = f.read().splitlines()
        judge_stop(results, "pseudo-terminal", gen, start, signal_t, kill_us, rows, rc)
    finally:
        gen.stop()


def host_kill(results, build, work):
    """kill -9 on a host pseudo-terminal, for the table."""
    gen = Generator(build)
    try:
        start = gen.out.count()
        prog = os.path.join(work, "steps.frq")
        with open(prog, "w") as f:
            f.write(STEPS)
        run = subprocess.Popen([os.path.join(build, "bin", "zelt-run"), "--port", gen.port, prog],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_steps(gen, start, 100, "the pseudo-terminal")
        signal_t = time.monotonic()
        run.kill()
        run.wait(30)
        judge_rest(results, "kill -9: guardian", "pseudo-terminal", rested_after(gen, start, signal_t), signal_t,
                   "kill -9 of zelt-run")
    finally:
        gen.stop()


def wait_for(test, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.02)
    return test()


def main():
    parser = argparse.ArgumentParser(description="Zelt on the kernel's serial drivers, in a QEMU guest")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="")
    parser.add_argument("--package", default=os.path.join(ROOT, "build-package"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    only = set(filter(None, args.only.split(",")))
    cache = os.path.join(build, "vm", "cache")
    os.makedirs(cache, exist_ok=True)
    # Socket paths must stay short: a folder of its own under /tmp.
    work = tempfile.mkdtemp(prefix="zelt-vm-")
    results = Results()
    began = time.monotonic()
    guest = None
    gens = []
    try:
        if shutil.which("qemu-system-x86_64") is None:
            raise Skip("qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)")
        vmlinuz, _ = kernel(cache)
        initrd = initramfs(build, cache, work)
        gen_8250 = Generator(build, os.path.join(work, "ttyS1.sock"))
        gen_usb = Generator(build, os.path.join(work, "usb.sock"))
        gens = [gen_8250, gen_usb]
        guest = Guest(vmlinuz, initrd, work, gen_8250.port, gen_usb.port)
        say("guest: Linux %s up in %.1f s under TCG" % (guest.kernel, guest.boot_s))
        wanted = lambda name: not only or name in only
        if wanted("stop"):
            host_stop(results, build, work)
            guest_stop(results, guest, gen_8250, "/dev/ttyS1", "8250 /dev/ttyS1")
            guest_stop(results, guest, gen_usb, "/dev/ttyUSB0", "FTDI /dev/ttyUSB0")
        if wanted("queue"):
            guest_queue(results, guest, gen_8250, "/dev/ttyS1", "8250 /dev/ttyS1")
            # QEMU's usb-serial writes to its chardev and waits: a generator
            # that stops reading holds the whole guest, and no queue forms.
            results.note("Stop with a queue", "FTDI /dev/ttyUSB0",
                         "not shown: QEMU's usb-serial holds the guest while its line stalls")
        if wanted("kill"):
            host_kill(results, build, work)
            guest_kill(results, guest, gen_8250, "/dev/ttyS1", "8250 /dev/ttyS1")
            guest_kill(results, guest, gen_usb, "/dev/ttyUSB0", "FTDI /dev/ttyUSB0")
        if wanted("unplug"):
            guest_unplug(results, guest, gen_usb)
        if wanted("dialout"):
            guest_dialout(results, guest, gen_8250, "/dev/ttyS1")
            guest_dialout(results, guest, gen_usb, "/dev/ttyUSB0")
        guest.stop()
        guest = None
        debs = sorted(glob.glob(os.path.join(args.package, "zelt_*.deb")))
        if (wanted("udev") or wanted("service")) and not debs:
            raise Failed("no package in %s: make package makes it" % args.package)
        if wanted("udev"):
            try:
                udev = udev_initramfs(cache, work, debs[-1])
            except Skip as e:
                # Said as loudly as a failure, but the busybox guest's
                # results stand: the Debian guest needs a mirror to be made.
                results.note("udev guest", "-", "SKIPPED: %s" % e)
            else:
                guest = Guest(vmlinuz, udev, work, gen_8250.port, gen_usb.port, memory_mb=1024)
                say("udev guest: Debian with udev up in %.1f s" % guest.boot_s)
                guest.run("printf '%s' > /tmp/steps.frq" % STEPS.replace("\n", "\\n"))
                udev_scenarios(results, guest, gen_usb, debs[-1])
        if wanted("service"):
            if guest:
                guest.stop()
                guest = None
            try:
                image = udev_initramfs(cache, work, debs[-1], init="init-systemd.sh")
            except Skip as e:
                results.note("service guest", "-", "SKIPPED: %s" % e)
            else:
                forward = free_port()
                guest = Guest(vmlinuz, image, work, gen_8250.port, gen_usb.port, memory_mb=1024, forward=forward)
                say("service guest: Debian with systemd up in %.1f s" % guest.boot_s)
                service_scenarios(results, guest, gen_usb, debs[-1], forward)
    except Skip as e:
        say("SKIPPED: the guest cannot run here: %s" % e)
        return 1 if os.environ.get("ZELT_VM_REQUIRED") else 77
    except Failed as e:
        results.failures.append(str(e))
        say("FAIL  " + str(e))
    finally:
        if guest:
            guest.stop()
        for g in gens:
            g.stop()
        shutil.rmtree(work, ignore_errors=True)
    say("vm tests: %d checks, %d failed, %.0f s" % (len(results.rows), len(results.failures), time.monotonic() - began))
    return 1 if results.failures else 0


if __name__ == "__main__":
    sys.exit(main())
