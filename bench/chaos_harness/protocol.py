"""The two formats on the companion's connection, written from their definition and checked here
on the worked values: frames carry serial bytes to the companion, packets carry payloads from it.

Outbound, a frame is the 10-byte frame header followed by one group "[n]" per serial byte, n in
decimal without sign or leading zero. Inbound, a packet is its payload (at least one byte), the
four-character checksum of the payload and the 18-byte packet marker; frame headers may stand
anywhere in an arrival and are deleted before packets are looked for.
"""

FRAME_HEADER = bytes([0xDD, 0xFE]) + b"QELSA" + bytes([0x01, 0xFE, 0xDE])
PACKET_MARKER = b"{PAQ_Korvenstaler}"
CHECKSUM_LENGTH = 4


class ProtocolError(ValueError):
    pass


def checksum(payload):
    """Upper-case hex of the byte sum, padded to four digits; of a longer text the first four."""
    return ("%X" % sum(payload)).rjust(CHECKSUM_LENGTH, "0")[:CHECKSUM_LENGTH].encode()


def packet(payload):
    return bytes(payload) + checksum(payload) + PACKET_MARKER


def encode_frame(burst):
    return FRAME_HEADER + b"".join(b"[%d]" % byte for byte in burst)


def delete_headers(text):
    """Deletes every frame header in one pass from the start; one that only forms where two
    remaining pieces meet stays."""
    return bytes(text).replace(FRAME_HEADER, b"")


def decode_packets(arrival):
    """(payloads, bad, rest) of one arrival on its own: the sound payloads in order, whether it
    stopped at a bad packet, and the text after the last marker (empty after a bad packet)."""
    text = delete_headers(arrival)
    payloads = []
    at = 0
    while True:
        marker = text.find(PACKET_MARKER, at)
        if marker < 0:
            return payloads, False, text[at:]
        piece = text[at:marker]
        if piece:
            if not is_sound(piece):
                return payloads, True, b""
            payloads.append(piece[:-CHECKSUM_LENGTH])
        at = marker + len(PACKET_MARKER)


def is_sound(piece):
    """Whether the text before a marker is a payload followed by its checksum."""
    return (len(piece) > CHECKSUM_LENGTH
            and checksum(piece[:-CHECKSUM_LENGTH]) == piece[-CHECKSUM_LENGTH:])



def delete_headers_mapped(text):
    """(what is left, and for each byte left its offset in `text`) after the frame headers are
    deleted in one pass from the start."""
    left, where = bytearray(), []
    at = 0
    while True:
        found = text.find(FRAME_HEADER, at)
        end = len(text) if found < 0 else found
        left += text[at:end]
        where.extend(range(at, end))
        if found < 0:
            return bytes(left), where
        at = found + len(FRAME_HEADER)


class StreamDecoder:
    """The packets of one connection, taken arrival by arrival as the joined stream:

    - frame headers go from the joined stream in one pass from the start (one cut across two
      arrivals too; one that only forms around a deleted one stays);
    - what is left is split at every packet marker, wherever TCP cut it;
    - each piece is judged on its own: empty is skipped; 1-4 bytes, or a checksum that does not
      match, is a bad packet, and then the rest of the arrival in which its marker completed goes
      and nothing is kept: the next arrival starts afresh;
    - but the first piece that completes in an arrival, with text of earlier arrivals in front of
      it and its marker wholly in the arrival: sound as a whole, it is taken whole; else if the
      arrival's own part of it is sound, that part is taken and the earlier text dropped; else if
      that part is empty, the earlier text is dropped quietly; else it is a bad packet;
    - text without a marker beyond `limit` bytes is dropped.
    """

    def __init__(self, limit):
        self.limit = limit
        self.carried = b""  # what came after the last marker, headers not yet deleted

    def feed(self, arrival):
        """(payloads, bad) of one arrival."""
        joined = self.carried + bytes(arrival)
        boundary = len(self.carried)
        text, where = delete_headers_mapped(joined)
        payloads = []
        at = 0
        first = True
        while True:
            marker = text.find(PACKET_MARKER, at)
            if marker < 0:
                break
            piece = text[at:marker]
            earlier = bool(piece) and where[at] < boundary
            if first and earlier and where[marker] >= boundary:
                own = bytes(b for b, w in zip(piece, where[at:marker]) if w >= boundary)
                payload, bad = self.judge_first(piece, own)
                if bad:
                    self.carried = b""
                    return payloads, True
                if payload is not None:
                    payloads.append(payload)
            elif piece:
                if not is_sound(piece):
                    self.carried = b""
                    return payloads, True
                payloads.append(piece[:-CHECKSUM_LENGTH])
            first = False
            at = marker + len(PACKET_MARKER)
        self.carried = joined[where[at - 1] + 1 if at else 0:]
        if len(self.carried) > self.limit:
            self.carried = b""
        return payloads, False

    def judge_first(self, piece, own):
        """(payload or None, bad) of the first piece that completes in an arrival, with text of
        earlier arrivals in front of it: `own` is the arrival's part of it."""
        if is_sound(piece):
            return piece[:-CHECKSUM_LENGTH], False
        if is_sound(own):
            return own[:-CHECKSUM_LENGTH], False
        return None, bool(own)


class FrameReader:
    """Takes a stream of frames apart as it comes, in pieces cut anywhere, and raises
    ProtocolError on the first thing that is not a frame header or a group, and on an empty
    frame (a burst is never empty)."""

    def __init__(self):
        self.pending = bytearray()
        self.in_frame = False
        self.groups_in_frame = 0
        self.frames = 0

    def feed(self, data):
        """The serial bytes carried by what is complete so far."""
        buf = self.pending
        buf += data
        out = bytearray()
        pos = 0
        while pos < len(buf):
            if buf[pos] == FRAME_HEADER[0]:
                whole = bytes(buf[pos:pos + len(FRAME_HEADER)])
                if not FRAME_HEADER.startswith(whole):
                    raise ProtocolError(f"a damaged frame header {whole!r}")
                if len(whole) < len(FRAME_HEADER):
                    break
                if self.in_frame and not self.groups_in_frame:
                    raise ProtocolError("an empty frame")
                self.in_frame, self.groups_in_frame = True, 0
                self.frames += 1
                pos += len(FRAME_HEADER)
                continue
            if not self.in_frame or buf[pos] != ord("["):
                raise ProtocolError(f"text outside a group: {bytes(buf[pos:pos + 20])!r}")
            end = buf.find(b"]", pos, pos + 5)
            if end < 0:
                if len(buf) - pos >= 5:
                    raise ProtocolError(f"a malformed group {bytes(buf[pos:pos + 5])!r}")
                break
            digits = bytes(buf[pos + 1:end])
            if (not digits.isdigit() or (digits[:1] == b"0" and len(digits) > 1)
                    or int(digits) > 255):
                raise ProtocolError(f"a malformed group {digits!r}")
            out.append(int(digits))
            self.groups_in_frame += 1
            pos = end + 1
        del buf[:pos]
        return out


# The worked values the formats are defined with.
CHECKSUMS = ((b"abc", b"0126"), (b"hello", b"0214"), (b"A", b"0041"), (b"AT\r", b"00A2"),
             (b"", b"0000"), (b"\xff" * 257, b"FFFF"), (b"\xff" * 258, b"100F"),
             (b"@" * 1024, b"1000"), (b"@" * 16384, b"1000"))
M = PACKET_MARKER
DECODINGS = (
    (b"abc0126" + M, [b"abc"], False),
    (b"abc0126" + M + b"xyz", [b"abc"], False),
    (b"abc0126", [], False),
    (M + b"abc0126" + M + M, [b"abc"], False),
    (b"0000" + M, [], True),
    (b"ab" + M, [], True),
    (b"abc0126" + M + b"x1" + M + b"abc0126" + M, [b"abc"], True),
    (b"AT\r00a2" + M, [], True),
    (b"AT\r00A2" + M, [b"AT\r"], False),
    (b"ab" + FRAME_HEADER + b"c0126" + M, [b"abc"], False),
    (FRAME_HEADER[:5] + FRAME_HEADER + FRAME_HEADER[5:] + b"abc0126" + M, [], True),
)

H = FRAME_HEADER
AT = b"@" * 1024 + b"1000" + M  # sum 0x10000: a few bytes more in front leave its checksum
# Streams in arrivals, and what comes of each arrival.
STREAMS = (
    ((b"abc0126{PAQ_", b"Korvenstaler}"), [([], False), ([b"abc"], False)]),
    ((b"ab", b"c0126" + M), [([], False), ([b"abc"], False)]),
    ((b"ab" + H[:4], H[4:] + b"c0126" + M), [([], False), ([b"abc"], False)]),
    ((b"abc0126" + M + b"\n", AT), [([b"abc"], False), ([b"\n" + b"@" * 1024], False)]),
    ((b"abc0126" + M + b"\r\n", AT), [([b"abc"], False), ([b"@" * 1024], False)]),
    ((b"abc0126" + M + b"zz", b"abc0126" + M), [([b"abc"], False), ([b"abc"], False)]),
    ((b"zz", M + b"abc0126" + M), [([], False), ([b"abc"], False)]),
    ((b"zz", b"q" + M + b"abc0126" + M, b"abc0126" + M),
     [([], False), ([], True), ([b"abc"], False)]),
    ((b"zz{PAQ_", b"Korvenstaler}abc0126" + M), [([], False), ([], True)]),
    ((H[:5], H + H[5:] + b"abc0126" + M), [([], False), ([], True)]),
)


def self_check():
    """Raises ProtocolError when this code disagrees with a worked value."""
    for payload, expected in CHECKSUMS:
        if checksum(payload) != expected:
            raise ProtocolError(f"checksum of {payload[:12]!r}... (sum {sum(payload)}) is "
                                f"{checksum(payload)!r}, not {expected!r}")
    frame = encode_frame(b"AB\r")
    if frame != FRAME_HEADER + b"[65][66][13]" or len(frame) != 22:
        raise ProtocolError(f"the frame of 65 66 13 is {frame!r}")
    if encode_frame(b"\x00\xff") != FRAME_HEADER + b"[0][255]":
        raise ProtocolError("the frame of the bytes 0 and 255 is wrong")
    for arrival, payloads, bad in DECODINGS:
        got = decode_packets(arrival)[:2]
        if got != (payloads, bad):
            raise ProtocolError(f"{arrival!r} decodes to {got}, not {(payloads, bad)}")
    for arrivals, expected in STREAMS:
        decoder = StreamDecoder(1 << 22)
        got = [decoder.feed(arrival) for arrival in arrivals]
        if got != expected:
            raise ProtocolError(f"the stream {arrivals!r} decodes to {got}, not {expected}")
    reader = FrameReader()
    stream = encode_frame(b"\x07") + encode_frame(bytes(range(256)))
    got = bytearray()
    for at in range(0, len(stream), 3):
        got += reader.feed(stream[at:at + 3])
    if bytes(got) != b"\x07" + bytes(range(256)) or reader.frames != 2:
        raise ProtocolError("frames read back in pieces do not give back their bytes")
    for broken in (FRAME_HEADER + FRAME_HEADER + b"[1]", FRAME_HEADER + b"[01]", b"[1]",
                   FRAME_HEADER + b"[256]", FRAME_HEADER[:3] + b"x"):
        try:
            FrameReader().feed(broken)
        except ProtocolError:
            continue
        raise ProtocolError(f"{broken!r} was read as frames")
