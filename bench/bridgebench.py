"""Measures a serial-to-TCP bridge from outside: a pseudo-terminal plays the serial line, a
loopback socket plays the companion. Shared by bench/serial_bridge and bench/compare.

Each bridge under test is a Bridge: it starts a process that opens the pty's slave device and
listens on a loopback port, and it knows how its wire text maps to serial bytes (Quillmere frames
and checksummed packets; socat and ser2net pass bytes unchanged). Every figure counts serial
(payload) bytes, so the bridges compare on what the line carries.
"""

import os
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import termios
import threading
import time
import tty

MB = 1_000_000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

FRAME_HEADER = bytes([0xDD, 0xFE, 0x51, 0x45, 0x4C, 0x53, 0x41, 0x01, 0xFE, 0xDE])
PACKET_MARKER = b"{PAQ_Korvenstaler}"
SETTLE_SECONDS = 0.1


# ---- processes ----

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """utime + stime of the process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wait_for(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Pty:
    """A raw pseudo-terminal pair. The slave stays open here so that the line is up whoever opens
    and closes it; the benchmark plays the far end of the line through the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave, termios.TCSANOW)
        tty.setraw(self.master, termios.TCSANOW)
        self.path = os.ttyname(self.slave)

    def drain(self, quiet=0.2):
        """Reads and drops what waits at the master until the line is quiet."""
        while select.select([self.master], [], [], quiet)[0]:
            try:
                if not os.read(self.master, 1 << 16):
                    return
            except OSError:
                return

    def read_exactly(self, count, timeout):
        data = bytearray()
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                break
            try:
                data += os.read(self.master, min(1 << 16, count - len(data)))
            except OSError:
                break
        return bytes(data)

    def write_all(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [])
            n = os.write(self.master, view[:1 << 16])
            view = view[n:]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


# ---- the bridges ----

def checksum(payload):
    """The packet checksum: upper-case hex of the byte sum, at least four digits, first four kept."""
    text = "%X" % sum(payload)
    return text.rjust(4, "0")[:4].encode()


def packet(payload):
    return payload + checksum(payload) + PACKET_MARKER


def parse_frames(stream):
    """The serial bursts of a stream of frames; raises ValueError on anything malformed."""
    if not stream:
        return []
    if not stream.startswith(FRAME_HEADER):
        raise ValueError("stream does not start with a frame header")
    bursts = []
    for body in stream.split(FRAME_HEADER)[1:]:
        if body and (body[:1] != b"[" or body[-1:] != b"]"):
            raise ValueError("frame body is not a run of groups")
        numbers = body[1:-1].split(b"][") if body else []
        burst = bytes(int(n) for n in numbers)
        if len(burst) != len(numbers) or any(not n.isdigit() or len(n) > 3 for n in numbers):
            raise ValueError("malformed group")
        bursts.append(burst)
    return bursts


class Bridge:
    name = "?"
    framed = False  # Quillmere: frames outbound, packets inbound

    def __init__(self, pty):
        self.pty = pty
        self.port = free_port()
        self.proc = None
        self.tmp = tempfile.mkdtemp(prefix="bridgebench-")
        self.peak_kib = 0

    # What the companion sends for serial payload bytes.
    def outbound(self, payload):
        return payload

    # How many serial bytes the received wire text carries from `start` to `end` (cheap, run
    # while streaming).
    def serial_count(self, wire, start=0, end=None):
        return (len(wire) if end is None else end) - start

    # The serial bytes of a received wire text, checked.
    def decode(self, wire):
        return wire

    def command(self):
        raise NotImplementedError

    def environment(self):
        return None

    def ready(self):
        """The program listens."""
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                pass
            return True
        except OSError:
            return False

    def start(self):
        self.proc = subprocess.Popen(self.command(), env=self.environment(), cwd=self.tmp,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.tmp, "stderr.txt"), "ab"))
        if not wait_for(lambda: self.proc.poll() is None and self.ready(), 15):
            raise RuntimeError(f"{self.name} did not start: {self.errors()[-500:]}")
        time.sleep(0.3)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def errors(self):
        try:
            with open(os.path.join(self.tmp, "stderr.txt"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def pid(self):
        return self.proc.pid

    def cpu(self):
        return cpu_seconds(self.pid())

    def note_memory(self):
        if self.running():
            self.peak_kib = max(self.peak_kib, status_kib(self.pid(), "VmHWM"))
        return self.peak_kib

    def companion(self, attempts=3):
        """A connected companion that the bridge has taken: a payload it sends reaches the line.
        Restarts a bridge that ended with its last connection (socat)."""
        for _ in range(attempts):
            if not self.running():
                self.start()
            sock = None
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                time.sleep(0.2)
                self.pty.drain(0.05)
                sock.sendall(self.outbound(b"sync"))
                if self.pty.read_exactly(4, 3) == b"sync":
                    self.pty.drain(0.05)
                    drain_socket(sock)
                    return sock
            except OSError:
                pass
            if sock:
                sock.close()
            time.sleep(6)  # the program's watchdog listens again within its period
        raise RuntimeError(f"{self.name}: no companion connection taken")

    def stop(self):
        if self.proc is None:
            return
        self.note_memory()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Quillmere(Bridge):
    name = "Quillmere"
    framed = True

    def __init__(self, pty, program):
        super().__init__(pty)
        self.program = os.path.abspath(program)
        self.prefix = os.path.join(self.tmp, "prefix")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.prefix, "drive_c", "Quendrel.CFG"))
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        os.makedirs(self.home)
        with open(os.path.join(self.prefix, "drive_c", "Quendrel.CFG", "Quillmere.cfg"), "wb") as f:
            f.write(b"%d\r\n1\r\n9600,N,8,1\r\n" % self.port)
        os.symlink(pty.path, os.path.join(self.prefix, "dosdevices", "com1"))

    def command(self):
        return [self.program]

    def environment(self):
        env = dict(os.environ)
        env.pop("WINEPREFIX", None)
        env.pop("DISPLAY", None)
        env.update(QUILLMERE_PREFIX=self.prefix, HOME=self.home, QT_QPA_PLATFORM="offscreen",
                   XDG_RUNTIME_DIR=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        return env

    def ready(self):
        return os.path.exists(os.path.join(self.prefix, "drive_c", "KORVENPLUGIN.CFG"))

    def outbound(self, payload):
        return packet(payload)

    def serial_count(self, wire, start=0, end=None):
        return wire.count(b"]", start, len(wire) if end is None else end)

    def decode(self, wire):
        return b"".join(parse_frames(wire))


class Socat(Bridge):
    name = "socat"

    def command(self):
        return ["socat", f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr",
                f"FILE:{self.pty.path},rawer"]

    def ready(self):
        # A probe connection would be the one connection it serves: look at its listening socket.
        port = "%04X" % self.port
        with open("/proc/net/tcp") as f:
            return any(line.split()[1].endswith(":" + port) and line.split()[3] == "0A"
                       for line in f.readlines()[1:])


class Ser2net(Bridge):
    def __init__(self, pty, tuned):
        super().__init__(pty)
        self.tuned = tuned
        self.name = "ser2net tuned" if tuned else "ser2net"

    def command(self):
        config = os.path.join(self.tmp, "ser2net.yaml")
        options = ["    kickolduser: true"]
        if self.tuned:
            options += ["    chardelay: false",
                        "    dev-to-net-bufsize: 65536",
                        "    net-to-dev-bufsize: 65536"]
        with open(config, "w") as f:
            f.write("%YAML 1.1\n---\n"
                    "connection: &bench\n"
                    f"  accepter: tcp,127.0.0.1,{self.port}\n"
                    f"  connector: serialdev,{self.pty.path},9600n81,local\n"
                    "  options:\n" + "\n".join(options) + "\n")
        return ["ser2net", "-n", "-c", config, "-P", os.path.join(self.tmp, "ser2net.pid")]

    ready = Socat.ready


# ---- measurements ----

def drain_socket(sock, quiet=0.2):
    sock.setblocking(False)
    try:
        while select.select([sock], [], [], quiet)[0]:
            if not sock.recv(1 << 20):
                break
    except OSError:
        pass
    finally:
        sock.setblocking(True)


def test_data(size, seed):
    return random.Random(seed).randbytes(size)


def idle_cpu(bridge, seconds=20):
    """CPU seconds over `seconds` with a companion connected and no data."""
    sock = bridge.companion()
    before = bridge.cpu()
    time.sleep(seconds)
    used = bridge.cpu() - before
    sock.close()
    return used


class Transfer:
    def __init__(self, ok, payload, seconds, cpu, note=""):
        self.ok, self.payload, self.seconds, self.cpu, self.note = ok, payload, seconds, cpu, note

    @property
    def rate(self):
        return self.payload / self.seconds / MB if self.seconds > 0 else 0.0

    @property
    def cpu_per_mb(self):
        return self.cpu / (self.payload / MB) if self.payload else float("nan")


def serial_to_network(bridge, sock, data, rate=None, timeout=60):
    """Writes `data` into the line (at `rate` bytes/s, or as fast as the line takes it) and reads
    the companion's side until every byte is there; checks them byte for byte."""
    # The companion receives straight into one text made before the clock starts: Quillmere
    # sends four to five wire bytes per serial byte, and a reader that made and kept a fresh
    # object for every receive was the limit of its figure (it slowed the line's writer too, as
    # both are threads of this process).
    wire = bytearray(6 * len(data) + (1 << 22))
    size = [0]
    received = [0]
    closed = [False]
    done = threading.Event()

    def reader():
        nonlocal wire
        sock.settimeout(0.5)
        view = memoryview(wire)
        deadline = time.monotonic() + timeout
        while received[0] < len(data) and time.monotonic() < deadline:
            got = size[0]
            if len(wire) - got < 1 << 22:
                view.release()
                wire.extend(bytes(len(wire)))
                view = memoryview(wire)
            try:
                n = sock.recv_into(view[got:got + (1 << 22)])
            except socket.timeout:
                continue
            except OSError:
                break
            if not n:
                closed[0] = True
                break
            size[0] = got + n
            received[0] += bridge.serial_count(wire, got, got + n)
        view.release()
        done.set()

    cpu0 = bridge.cpu()
    start = time.monotonic()
    thread = threading.Thread(target=reader)
    thread.start()
    step = 1 << 16 if rate is None else max(1024, int(rate / 100))
    for offset in range(0, len(data), step):
        if rate is not None:
            due = start + offset / rate
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        if done.is_set():
            break
        bridge.pty.write_all(data[offset:offset + step])
    thread.join()
    seconds = time.monotonic() - start
    cpu = bridge.cpu() - cpu0 if bridge.running() else float("nan")
    sock.settimeout(None)
    try:
        got = bridge.decode(bytes(wire[:size[0]]))
    except ValueError as e:
        return Transfer(False, len(data), seconds, cpu, f"bad wire text: {e}"
                        + (", the bridge closed the connection mid-frame" if closed[0] else ""))
    if got != data:
        lost = len(data) - len(got)
        where = next((i for i, (a, b) in enumerate(zip(got, data)) if a != b), min(len(got), len(data)))
        return Transfer(False, len(data), seconds, cpu,
                        f"{lost} of {len(data)} bytes missing, first difference at {where}"
                        + (", the bridge closed the connection" if closed[0] else ""))
    return Transfer(True, len(data), seconds, cpu)


def network_to_serial(bridge, sock, data, packet_size=4096, timeout=60):
    """Sends `data` as the companion (in packets for Quillmere) as fast as the bridge takes it and
    reads the line until every byte is there; checks them byte for byte."""
    wire = b"".join(bridge.outbound(data[i:i + packet_size])
                    for i in range(0, len(data), packet_size))
    got = bytearray()

    def writer():
        try:
            sock.sendall(wire)
        except OSError:
            pass

    cpu0 = bridge.cpu()
    start = time.monotonic()
    thread = threading.Thread(target=writer)
    thread.start()
    deadline = start + timeout
    while len(got) < len(data) and time.monotonic() < deadline:
        if not select.select([bridge.pty.master], [], [], 2)[0]:
            if not thread.is_alive() and not select.select([bridge.pty.master], [], [], 3)[0]:
                break
            continue
        got += os.read(bridge.pty.master, 1 << 16)
    seconds = time.monotonic() - start
    cpu = bridge.cpu() - cpu0 if bridge.running() else float("nan")
    thread.join(5)
    if bytes(got) != data:
        return Transfer(False, len(data), seconds, cpu, f"{len(data) - len(got)} bytes missing or wrong")
    return Transfer(True, len(data), seconds, cpu)


def sustained_serial_to_network(bridge, megabytes=16, ladder=(0.25, 0.5, 1.0, 1.2, 2, 4, 8, 12, 16),
                                step_seconds=3, log=print):
    """The highest serial-to-network rate carried without a lost byte: first as fast as the line
    takes it; if that loses bytes, paced rates from the ladder, upward until one fails.
    Returns (rate in MB/s, the lossless transfer it came from, notes)."""
    notes = []
    sock = bridge.companion()
    data = test_data(megabytes * MB, 1)
    t = serial_to_network(bridge, sock, data)
    sock.close()
    if t.ok:
        log(f"  {bridge.name}: serial->network unpaced {t.rate:.2f} MB/s, {megabytes} MB intact")
        return t.rate, t, notes
    notes.append(f"unpaced {t.note} (at {t.rate:.2f} MB/s)")
    log(f"  {bridge.name}: serial->network unpaced lost data: {t.note}")
    best = (0.0, None)
    for rate in ladder:
        sock = bridge.companion()
        size = int(rate * MB * step_seconds)
        t = serial_to_network(bridge, sock, test_data(size, int(rate * 100)), rate=rate * MB)
        sock.close()
        log(f"  {bridge.name}: paced {rate} MB/s -> {'intact' if t.ok else t.note}, {t.rate:.2f} MB/s")
        if not t.ok:
            notes.append(f"paced {rate} MB/s: {t.note}")
            break
        best = (t.rate, t)
    return best[0], best[1], notes


def burst_delays(bridge, bursts=50, size=100, gap=0.3):
    """Seconds from each burst's last byte written into the line to the start of its arrival at
    the companion (for Quillmere: the frame header)."""
    sock = bridge.companion()
    sock.setblocking(False)
    delays = []
    rng = random.Random(7)
    for _ in range(bursts):
        burst = rng.randbytes(size)
        os.write(bridge.pty.master, burst)
        written = time.perf_counter()
        wire = b""
        first = None
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if not select.select([sock], [], [], 1)[0]:
                continue
            piece = sock.recv(1 << 16)
            if not piece:
                raise RuntimeError(f"{bridge.name} closed the companion connection")
            if first is None:
                first = time.perf_counter()
            wire += piece
            if bridge.serial_count(wire) >= size:
                break
        if first is None or bridge.decode(wire) != burst:
            raise RuntimeError(f"{bridge.name}: burst not delivered intact")
        delays.append(first - written)
        time.sleep(gap)
    sock.close()
    return delays


def distribution(values):
    ordered = sorted(values)
    p90 = ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]
    return statistics.median(ordered), p90, ordered[-1]


def full_run(bridge, log=print, megabytes=16, idle_seconds=20, bursts=50):
    """Every figure for one bridge; a dict of results."""
    r = {"name": bridge.name}
    bridge.start()
    try:
        r["start_kib"] = status_kib(bridge.pid(), "VmRSS")
        log(f"{bridge.name}: idle CPU over {idle_seconds} s")
        r["idle_cpu"] = idle_cpu(bridge, idle_seconds)
        log(f"{bridge.name}: serial -> network")
        rate, transfer, notes = sustained_serial_to_network(bridge, megabytes, log=log)
        r["s2n_rate"] = rate
        r["s2n_cpu_per_mb"] = transfer.cpu_per_mb if transfer else float("nan")
        r["s2n_notes"] = notes
        log(f"{bridge.name}: network -> serial")
        sock = bridge.companion()
        t = network_to_serial(bridge, sock, test_data(megabytes * MB, 2), packet_size=1000)
        sock.close()
        r["n2s_rate"] = t.rate if t.ok else 0.0
        r["n2s_cpu_per_mb"] = t.cpu_per_mb
        r["n2s_notes"] = [] if t.ok else [t.note]
        log(f"  {bridge.name}: network->serial {t.rate:.2f} MB/s {'intact' if t.ok else t.note}")
        log(f"{bridge.name}: {bursts} bursts")
        r["delays"] = burst_delays(bridge, bursts)
        r["peak_kib"] = bridge.note_memory()
        r["running"] = bridge.running()
    finally:
        bridge.stop()
    return r


def format_delays(delays, settle):
    median, p90, peak = distribution(delays)
    if settle:
        return ("%.1f ms settle + median %.2f / p90 %.2f / max %.2f ms"
                % (settle * 1e3, (median - settle) * 1e3, (p90 - settle) * 1e3, (peak - settle) * 1e3))
    return "median %.2f / p90 %.2f / max %.2f ms" % (median * 1e3, p90 * 1e3, peak * 1e3)
