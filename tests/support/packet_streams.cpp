/*
 * Builds random streams of packets with frame headers mixed in, together with the byte offsets
 * where splitting the stream is hardest for a decoder, and replays a stream through a decoder
 * callback split at chosen offsets. makePacketStream appends packets made by packet() and records
 * hardCuts and headCuts as offsets into bytes. insertHeader shifts every offset already recorded
 * behind the insertion point. cutsFor turns a sample into several ascending cut lists, and deliver
 * feeds the slices between them in order.
 */
#include "support/packet_streams.h"

#include <algorithm>

#include "support/frames.h"
#include "wire/wire_format.h"

namespace quillmere::test {

namespace {

// A value in [0, n) by modulus; n must be positive.
qsizetype below(std::mt19937& rng, qsizetype n) {
    return static_cast<qsizetype>(rng() % static_cast<std::uint_fast32_t>(n));
}

qsizetype payloadLength(std::mt19937& rng) {
    // 3 in 8 payloads are 1–40 bytes long, 1 in 8 are 41–1040, and 4 in 8 are 1000–20000.
    switch (below(rng, 8)) {
        case 0:
        case 1:
        case 2:
            return 1 + below(rng, 40);
        case 3:
            return 41 + below(rng, 1000);
        default:
            return 1000 + below(rng, 19001);  // sums above 0xFFFF, mostly
    }
}

QByteArray randomPayload(std::mt19937& rng) {
    const qsizetype length = payloadLength(rng);
    QByteArray payload(length, Qt::Uninitialized);
    // One style is drawn per payload: 1 in 4 get bytes 192–255, 1 in 4 get printable 32–126, and
    // half get any byte.
    const qsizetype style = below(rng, 4);
    for (char& c : payload) {
        switch (style) {
            case 0:  // high bytes: large sums
                c = static_cast<char>(192 + below(rng, 64));
                break;
            case 1:  // text
                c = static_cast<char>(32 + below(rng, 95));
                break;
            default:
                c = static_cast<char>(below(rng, 256));
        }
    }
    // A head that adds little or nothing: cut right behind it, the rest may pass the checksum.
    if (below(rng, 2) == 0) {
        static constexpr char kSmall[] = {'\0', ' ', '\r', '\n', '\t'};
        // 1 to 4 bytes but never beyond the payload, so a 2-byte payload gets at most 2.
        const qsizetype head = std::min<qsizetype>(length, 1 + below(rng, 4));
        for (qsizetype i = 0; i < head; ++i) payload[i] = kSmall[below(rng, sizeof kSmall)];
    }
    return payload;
}

// Puts a frame header into `text` at `at`, keeping the cut places behind it in step.
void insertHeader(PacketStreamSample& s, qsizetype at) {
    s.bytes.insert(at, kFrameHeader.data(), kFrameHeader.size());
    for (std::vector<qsizetype>* cuts : {&s.hardCuts, &s.headCuts}) {
        for (qsizetype& cut : *cuts) {
            // Cuts at or after the insertion point move by the header's size, so they still point
            // at the same bytes.
            if (cut >= at) cut += kFrameHeader.size();
        }
    }
    // Cuts inside the header at offsets 1, 2, 3, 5, 7, 10, … (the step grows by inside/3); none
    // falls at its first byte or at its end.
    for (qsizetype inside = 1; inside < kFrameHeader.size(); inside += 1 + inside / 3)
        s.hardCuts.push_back(at + inside);
}

}  // namespace

PacketStreamSample makePacketStream(std::mt19937& rng) {
    PacketStreamSample s;
    const qsizetype packets = 1 + below(rng, 6);
    for (qsizetype i = 0; i < packets; ++i) {
        QByteArray payload = randomPayload(rng);
        // Skipped payloads are not replaced, so a stream may hold fewer packets than drawn, or
        // none.
        if (payload.contains(kPacketMarker) || payload.contains(kFrameHeader))
            continue;  // not a packet the companion can send
        if (below(rng, 4) == 0) insertHeader(s, s.bytes.size());
        const qsizetype start = s.bytes.size();
        const qsizetype checksumAt = start + payload.size();
        const qsizetype markerAt = checksumAt + 4;
        s.bytes += packet(payload);
        s.payloads.append(payload);
        // Only inside the payload: a 3-byte payload gets cuts 1 and 2.
        for (qsizetype into = 1; into <= 4 && into < payload.size(); ++into)
            s.headCuts.push_back(start + into);
        s.headCuts.push_back(markerAt + kPacketMarker.size() - 1);
        // Cuts inside the 4-byte checksum, after its first, second and third byte.
        for (qsizetype into = 1; into < 4; ++into) s.hardCuts.push_back(checksumAt + into);
        for (qsizetype into = 0; into < kPacketMarker.size() - 1; into += 1 + below(rng, 5))
            s.hardCuts.push_back(markerAt + into);
        // A header lands anywhere from this packet's start to the end of the stream, which may
        // split the payload, checksum or marker.
        if (below(rng, 4) == 0) insertHeader(s, start + below(rng, s.bytes.size() - start));
    }
    std::erase_if(s.headCuts, [&](qsizetype cut) { return cut >= s.bytes.size(); });
    // Head cuts are hard cuts too; sorting and removing duplicates gives the ascending lists that
    // deliver needs.
    s.hardCuts.insert(s.hardCuts.end(), s.headCuts.begin(), s.headCuts.end());
    for (std::vector<qsizetype>* cuts : {&s.hardCuts, &s.headCuts}) {
        std::sort(cuts->begin(), cuts->end());
        cuts->erase(std::unique(cuts->begin(), cuts->end()), cuts->end());
    }
    std::erase_if(s.hardCuts, [&](qsizetype cut) { return cut >= s.bytes.size(); });
    return s;
}

std::vector<std::vector<qsizetype>> cutsFor(const PacketStreamSample& sample, std::mt19937& rng) {
    std::vector<std::vector<qsizetype>> ways{sample.hardCuts};
    const auto pick = [&rng](const std::vector<qsizetype>& cuts) {
        return cuts[static_cast<std::size_t>(below(rng, static_cast<qsizetype>(cuts.size())))];
    };
    // Four single head cuts, which may repeat, then two single hard cuts, each as a list of its
    // own.
    for (int i = 0; i < 4 && !sample.headCuts.empty(); ++i) ways.push_back({pick(sample.headCuts)});
    for (int i = 0; i < 2 && !sample.hardCuts.empty(); ++i) ways.push_back({pick(sample.hardCuts)});
    for (bool withHard : {false, true}) {
        std::vector<qsizetype> cuts;
        // Random cuts 1–300 bytes apart; a stream shorter than the first draw gets none and
        // arrives whole.
        for (qsizetype at = below(rng, 300) + 1; at < sample.bytes.size();
             at += 1 + below(rng, 300))
            cuts.push_back(at);
        if (withHard) {
            cuts.insert(cuts.end(), sample.hardCuts.begin(), sample.hardCuts.end());
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        }
        ways.push_back(std::move(cuts));
    }
    return ways;
}

Delivery deliver(const QByteArray& bytes, const std::vector<qsizetype>& cuts, const Feed& feed) {
    Delivery delivery;
    qsizetype from = 0;
    auto arrive = [&](qsizetype to) {
        // Each arrival runs from the previous cut to this one; a repeated cut would pass an empty
        // arrival.
        if (!feed(QByteArrayView(bytes).sliced(from, to - from), delivery.payloads))
            delivery.badPacket = true;
        from = to;
    };
    for (qsizetype cut : cuts) arrive(cut);
    arrive(bytes.size());
    return delivery;
}

}  // namespace quillmere::test
