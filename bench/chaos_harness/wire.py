"""Bytes a companion sends, built piece by piece, knowing where each packet and bad packet ends."""

from . import protocol


class Wire:
    def __init__(self):
        self.data = bytearray()
        self.packets = []      # (packet, end offset, behind a bad packet)
        self.bad_ends = []
        self.ends_in_text = False  # text after the last marker

    def packet(self, packet):
        self.data += protocol.packet(packet.payload)
        self.packets.append((packet, len(self.data), bool(self.bad_ends)))
        self.ends_in_text = False
        return self

    def bad(self, piece):
        """A piece that fails its check, and its marker."""
        self.data += piece + protocol.PACKET_MARKER
        self.bad_ends.append(len(self.data))
        self.ends_in_text = False
        return self

    def text(self, text):
        """Text that belongs to no packet (no marker in it)."""
        self.data += text
        self.ends_in_text = True
        return self

    def mix_in_headers(self, rng, count):
        """Frame headers at random places, packets cut by them included; the receiving side
        deletes them. False when one would join with bytes around it into something else."""
        wire = bytearray(self.data)
        places = sorted(rng.randint(0, len(wire)) for _ in range(count))
        for at in reversed(places):
            wire[at:at] = protocol.FRAME_HEADER
        if protocol.delete_headers(wire) != bytes(self.data):
            return False

        def shift(end):
            return end + len(protocol.FRAME_HEADER) * sum(at < end for at in places)
        self.packets = [(p, shift(end), behind) for p, end, behind in self.packets]
        self.bad_ends = [shift(end) for end in self.bad_ends]
        self.data = wire
        return True
