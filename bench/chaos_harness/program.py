"""The program under test: run offscreen in a prefix of its own, with COM 1 linked to the current
pseudo-terminal, and watched through its standard error and /proc."""

import ctypes
import os
import signal
import subprocess
import time

COM_NUMBERS = 32
PR_SET_PDEATHSIG = 1


class StartError(RuntimeError):
    pass


class Program:
    def __init__(self, command, port, folder):
        self.command = list(command)
        self.port = port
        self.folder = folder
        self.prefix = os.path.join(folder, "prefix")
        self.home = os.path.join(folder, "home")
        self.proc = None
        self.stderr_tail = bytearray()

    def make_prefix(self):
        settings = os.path.join(self.prefix, "drive_c", "Quendrel.CFG")
        os.makedirs(settings)
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        os.makedirs(self.home, mode=0o700)
        with open(os.path.join(settings, "Quillmere.cfg"), "wb") as f:
            f.write(b"%d\r\n1\r\n9600,N,8,1\r\n" % self.port)
        # A COM number without a link would be the machine's /dev/ttyS<n-1>: none is ever opened.
        for number in range(1, COM_NUMBERS + 1):
            self.link_com(None, number)

    def link_com(self, device_path, number=1):
        """Points COM `number` at the device, or at nothing, in one step."""
        link = os.path.join(self.prefix, "dosdevices", f"com{number}")
        staged = link + ".new"
        os.symlink(device_path or os.path.join(self.prefix, "no-device"), staged)
        os.replace(staged, link)

    def start(self):
        env = dict(os.environ)
        for name in ("WINEPREFIX", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(QUILLMERE_PREFIX=self.prefix, HOME=self.home, QT_QPA_PLATFORM="offscreen",
                   XDG_RUNTIME_DIR=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        self.proc = subprocess.Popen(self.command, env=env, cwd=self.folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        os.set_blocking(self.proc.stderr.fileno(), False)

    def wait_started(self, on_line, seconds=15):
        """Until it has written the hand-off file, the sign that start-up is done."""
        handoff = os.path.join(self.prefix, "drive_c", "KORVENPLUGIN.CFG")
        deadline = time.monotonic() + seconds
        while not os.path.exists(handoff):
            for line in self.read_lines():
                on_line(line)
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise StartError("the program did not start: "
                                 + self.stderr_tail[-500:].decode(errors="replace"))
            time.sleep(0.02)

    @property
    def stderr(self):
        return self.proc.stderr

    def read_lines(self):
        try:
            data = os.read(self.proc.stderr.fileno(), 1 << 16)
        except BlockingIOError:
            return []
        self.stderr_tail += data
        *lines, rest = self.stderr_tail.split(b"\n")
        self.stderr_tail = bytearray(rest)
        return [bytes(line) for line in lines]

    def exit_status(self):
        """None while it runs."""
        return self.proc.poll()

    def holds(self, device):
        """Whether the program has a file open on the device, and which descriptors."""
        return self.descriptors_on(device) != set()

    def descriptors_on(self, device):
        fds = f"/proc/{self.proc.pid}/fd"
        held = set()
        try:
            names = os.listdir(fds)
        except OSError:
            return held
        for name in names:
            try:
                if os.stat(os.path.join(fds, name)).st_rdev == device.rdev:
                    held.add(name)
            except OSError:
                continue
        return held

    def peak_kib(self):
        """Peak resident memory (VmHWM)."""
        return self.memory_kib("VmHWM")

    def resident_kib(self):
        """Resident memory now (VmRSS)."""
        return self.memory_kib("VmRSS")

    def memory_kib(self, field):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def terminate(self, seconds=5):
        """SIGTERM; its exit status, or None when it did not end in time."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            self.proc.stderr.close()


def die_with_parent():
    """Asks for SIGTERM when the parent process ends, however it ends, so that a harness killed
    from outside leaves nothing running."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
