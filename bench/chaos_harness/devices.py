"""The two ends the harness plays: the serial device (a pseudo-terminal) and the companion (a
loopback TCP client). Plain I/O; what the bytes mean is the oracles' business."""

import collections
import enum
import fcntl
import os
import socket
import struct
import termios
import tty

TIOCVHANGUP = 0x5437  # hangs up every open file of a terminal (needs CAP_SYS_ADMIN)
TCP_STATE_FIN_WAIT1, TCP_STATE_CLOSE, TCP_STATE_CLOSE_WAIT, TCP_STATE_LAST_ACK = 4, 7, 8, 9
TCPI_BYTES_ACKED = 120  # offset of tcpi_bytes_acked in struct tcp_info


class Device:
    """One incarnation of the serial device: a raw pseudo-terminal. The slave stays open here so
    that the line is up whoever opens and closes it; the harness plays the far end of the line
    through the master."""

    def __init__(self, index):
        self.index = index
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave, termios.TCSANOW)
        tty.setraw(self.master, termios.TCSANOW)
        os.set_blocking(self.master, False)
        os.set_inheritable(self.master, False)
        os.set_inheritable(self.slave, False)
        self.path = os.ttyname(self.slave)
        self.rdev = os.fstat(self.slave).st_rdev
        self.outbox = bytearray()  # bytes waiting to go into the line

    def read(self, size=1 << 16):
        """What the program wrote to the line; empty when nothing waits or nobody has it open."""
        try:
            return os.read(self.master, size)
        except OSError:
            return b""

    def write(self):
        """Writes from the outbox; the bytes that went into the line."""
        try:
            n = os.write(self.master, self.outbox[:1 << 16])
        except (BlockingIOError, InterruptedError):
            return b""
        data = bytes(self.outbox[:n])
        del self.outbox[:n]
        return data

    def hang_up(self):
        """Hangs the line up under whoever has it open, as a device with a loose contact does;
        it can be opened again at once. Our own hold on the line is renewed."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.ioctl(fd, TIOCVHANGUP)
        finally:
            os.close(fd)
        os.close(self.slave)
        self.slave = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        os.set_inheritable(self.slave, False)
        tty.setraw(self.slave, termios.TCSANOW)  # a hang-up leaves the line echoing

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Reading(enum.Enum):
    NORMAL = "normal"
    SLOW = "slow"          # 512 bytes every 20 ms
    STOPPED = "stopped"


class Companion:
    """A loopback client of the program. Bytes it sends go through `offer`, which keeps the count
    of the stream, so that a packet is known by where it ends in it."""

    SLOW_PIECE, SLOW_GAP = 512, 0.02

    def __init__(self, number, port):
        self.number = number
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.local_port = self.sock.getsockname()[1]
        self.offered = 0                 # bytes of its stream so far, sent or in the outbox
        self.handed = 0                  # bytes of its stream handed to the system
        self.outbox = bytearray()
        self.plan = collections.deque()  # (seconds to wait first, bytes), sent in order
        self.plan_due = 0.0
        self.reading = Reading.NORMAL
        self.reading_token = None
        self.slow_next = 0.0
        self.slowed_until = -1e9         # when its last spell of slow or no reading ended
        self.connected_at = None         # when it connected
        self.spoke_at = None             # when it first sent a packet to be taken, if it waited
        self.spoke_over = False          # it spoke while the program served another companion
        self.taken_at = None             # when the program was seen to serve it
        self.replaced = False            # a newer companion connected after it
        self.after_stray = False         # it sent text after its last marker
        self.stray = b""                 # that text
        self.busy = False                # in the middle of an event that sends twice
        self.left_at = None              # it closed or reset, or saw the program close
        self.ended_at = None             # the program's system had the end of the connection
        self.received_at_end = None      # bytes of its stream the program had received by then

    def idle(self):
        return not self.outbox and not self.plan

    def wants_read(self, now):
        return self.reading is Reading.NORMAL or (
            self.reading is Reading.SLOW and now >= self.slow_next)

    def read(self, now):
        """Bytes from the program; b"" when it closed, None when nothing waits."""
        try:
            data = self.sock.recv(self.SLOW_PIECE if self.reading is Reading.SLOW else 1 << 20)
        except (BlockingIOError, InterruptedError):
            return None
        except OSError:
            return b""
        self.slow_next = now + self.SLOW_GAP
        return data

    def send_at_once(self, data):
        """Hands `data` to the system in one send; the rest, if it did not all fit, goes to the
        outbox. True when it went in one piece."""
        self.offered += len(data)
        try:
            n = self.sock.send(data)
        except (BlockingIOError, InterruptedError):
            n = 0
        except OSError:
            return False
        self.handed += n
        self.outbox += data[n:]
        return n == len(data)

    def queue(self, pieces, now):
        """Sends the pieces one after another, each after its wait."""
        self.offered += sum(len(data) for _, data in pieces)
        if not self.plan:
            self.plan_due = now + pieces[0][0]
        self.plan.extend(pieces)

    def run_plan(self, now):
        """Moves due pieces of the plan to the outbox."""
        while self.plan and not self.outbox and now >= self.plan_due:
            _, data = self.plan.popleft()
            self.outbox += data
            self.flush()
            if self.plan:
                self.plan_due = now + self.plan[0][0]

    def flush(self):
        try:
            n = self.sock.send(self.outbox[:1 << 16])
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.outbox.clear()
            return
        self.handed += n
        del self.outbox[:n]

    def unsent(self):
        """Bytes the system holds that the program has not acknowledged yet."""
        return struct.unpack("i", fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]

    def received_by_program(self):
        """Bytes of its stream the program's system has received (acknowledged). The closing FIN
        takes a place in the sequence too, and once acknowledged counts as one byte more than
        was sent: no more than what was handed to the system is counted."""
        return min(tcp_state(self.sock)[1], self.handed)

    def closed_by_program(self):
        return tcp_state(self.sock)[0] in (TCP_STATE_CLOSE, TCP_STATE_CLOSE_WAIT)

    def shut_down(self):
        """Closes its sending side: a FIN follows what it sent. The socket stays, to see when
        the program's system has taken the FIN; nothing more is sent."""
        self.plan.clear()
        self.outbox.clear()
        self.reading = Reading.NORMAL
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the program has ended the connection already

    def fin_taken(self):
        """After shut_down: the program's system has acknowledged the FIN, or the connection
        has ended otherwise."""
        return tcp_state(self.sock)[0] not in (TCP_STATE_FIN_WAIT1, TCP_STATE_LAST_ACK)

    def close(self, reset):
        if reset:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def tcp_state(sock):
    """(state, bytes sent on it that the other side has acknowledged; an acknowledged FIN counts
    as one more)."""
    try:
        info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256)
    except OSError:
        return TCP_STATE_CLOSE, 0
    acked = struct.unpack_from("Q", info, TCPI_BYTES_ACKED)[0]
    return info[0], max(0, acked - 1)  # the SYN counts as one


def program_unread(program_port, companion_port):
    """Bytes waiting in the program's receive queue of the connection, None if it is not there."""
    ours, theirs = ":%04X" % program_port, ":%04X" % companion_port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(ours) and fields[2].endswith(theirs):
                return int(fields[4].split(":")[1], 16)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
