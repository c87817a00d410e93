#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>
#include <random>
#include <vector>

namespace quillmere::test {

// A companion's stream as Korvenstaler sends it: sound packets back to back and, now and then, a
// frame header, between packets or inside one. Payloads take every byte value, are 1 to 20,000
// bytes long, and many have a byte sum above 0xFFFF, which the four-digit checksum sees only in
// part; some begin with bytes that add up to little or nothing (zeros, blanks, line ends).
struct PacketStreamSample {
    QByteArray bytes;
    QList<QByteArray> payloads;  // what the device must get, in order, once each
    // Places where TCP really cuts and a decoder is easily fooled: inside each marker (right
    // before its last byte among them), inside each checksum, inside each frame header, and a few
    // bytes into each payload.
    std::vector<qsizetype> hardCuts;
    // Those of them where an arrival's first piece may pass the checksum without the text carried
    // in front of it: a few bytes into a payload, and right before a marker's last byte.
    std::vector<qsizetype> headCuts;
};

PacketStreamSample makePacketStream(std::mt19937& rng);

// Ways to cut a sample into arrivals: every hard place at once; a few hard places alone, most of
// them head cuts; random cuts of 1 to 300 bytes; random cuts with the hard places among them.
std::vector<std::vector<qsizetype>> cutsFor(const PacketStreamSample& sample, std::mt19937& rng);

// Feeds the sample in arrivals ending at `cuts` (ascending) and collects what a decoder gives.
// `feed` returns false when the decoder reported a bad packet.
using Feed = std::function<bool(QByteArrayView arrival, QList<QByteArray>& payloads)>;
struct Delivery {
    QList<QByteArray> payloads;
    bool badPacket = false;
};
Delivery deliver(const QByteArray& bytes, const std::vector<qsizetype>& cuts, const Feed& feed);

}  // namespace quillmere::test
