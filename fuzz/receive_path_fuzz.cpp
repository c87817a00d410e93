// The companion's byte stream, cut into arrivals however the fuzzer likes, through PacketStream,
// and the judgement of its first bytes (judgeOpening) as they come in.
//
// Input: byte 0 holds flags (kPacketMode, or kFloodFlags for everything), byte 1 the number of
// cut sizes that follow (1..8), then those sizes (1..64 bytes each, used in turn), then the stream.
// With kPacketMode the stream is written as lines: a line "P<text>" becomes a sound packet for
// <text>, any other line is taken as it is, so the fuzzer reaches sound packets without having to
// guess checksums.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "network/http_opening.h"
#include "wire/inbound_packets.h"
#include "wire/packet_stream.h"

using namespace quillmere;

namespace {

constexpr std::uint8_t kPacketMode = 0x01;
// Also push MiB without markers through; one flag value only, as it costs a hundred other runs.
constexpr std::uint8_t kFloodFlags = 0xFF;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "receive_path_fuzz: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

QByteArray sealed(QByteArrayView payload) {
    return payload.toByteArray() + packetChecksum(payload) + kPacketMarker.toByteArray();
}

QByteArray assembled(QByteArrayView body) {
    QByteArray stream;
    for (const QByteArrayView line :
         QByteArray::fromRawData(body.data(), body.size()).split('\n')) {
        if (line.startsWith('P'))
            stream += sealed(line.sliced(1));
        else
            stream += line;
    }
    return stream;
}

struct Outcome {
    QList<QByteArray> payloads;
    bool badPacket = false;
};

QByteArray withoutHeaders(QByteArrayView text) {
    QByteArray stripped = text.toByteArray();
    stripped.replace(kFrameHeaderBytes, static_cast<qsizetype>(kFrameHeader.size()), "", 0);
    return stripped;
}

// Feeds the stream in arrivals of the given sizes, in turn, checking each arrival's result and the
// carry-over bound after each one.
Outcome feedInCuts(QByteArrayView stream, const QList<qsizetype>& cuts) {
    PacketStream packets;
    Outcome outcome;
    qsizetype pos = 0;
    for (qsizetype i = 0; pos < stream.size(); ++i) {
        const qsizetype size = qMin(cuts[i % cuts.size()], stream.size() - pos);
        const QByteArrayView arrival = stream.sliced(pos, size);
        const DecodeResult result = packets.feed(arrival);
        pos += size;
        outcome.payloads += result.payloads;
        outcome.badPacket = outcome.badPacket || result.badPacket;
        check(packets.carriedBytes() <= PacketStream::kMaxCarryOver, "carry-over above its bound");
    }
    return outcome;
}

void checkSound(const QList<QByteArray>& payloads, bool headersMayForm) {
    for (const QByteArray& payload : payloads) {
        check(!payload.isEmpty(), "empty payload");
        check(!payload.contains(kPacketMarker), "payload holds a packet marker");
        const bool holdsHeader = payload.contains(kFrameHeader);
        // A header formed by taking another one out of its middle stays; only then may one show.
        check(!holdsHeader || headersMayForm, "payload holds a frame header");
        check(!packetChecksum(payload).isEmpty(), "payload without a checksum");
        if (holdsHeader) continue;
        const DecodeResult again = decodePackets(sealed(payload));
        check(!again.badPacket && again.payloads.size() == 1 && again.payloads[0] == payload,
              "payload does not decode again from its own packet");
    }
}

// The stream, then a few MiB of it with its packet markers broken (a peer sending without
// markers), then the stream again: the carry-over must stay bounded throughout.
void flood(QByteArrayView stream) {
    if (stream.isEmpty()) return;
    QByteArray unmarked = stream.toByteArray();
    unmarked.replace("{PAQ_", "{PAQ-");
    const QByteArray block = unmarked.repeated(1024 * 1024 / unmarked.size() + 1);
    PacketStream packets;
    const auto feed = [&packets](QByteArrayView arrival) {
        const DecodeResult result = packets.feed(arrival);
        checkSound(result.payloads, true);
        check(packets.carriedBytes() <= PacketStream::kMaxCarryOver, "carry-over above its bound");
    };
    feed(stream);
    for (qsizetype fed = 0; fed <= PacketStream::kMaxCarryOver; fed += block.size()) feed(block);
    feed(stream);
}

// As the stream's first bytes come in, cut as given, the judgement of its opening waits only while
// they hold no packet, and once made it stays.
void checkOpeningJudgement(QByteArrayView stream, const QList<qsizetype>& cuts) {
    std::optional<Opening> decided;
    qsizetype length = 0;
    for (qsizetype i = 0; length < stream.size(); ++i) {
        length = qMin(length + cuts[i % cuts.size()], stream.size());
        const QByteArrayView opening = stream.first(length);
        const Opening verdict = judgeOpening(opening);
        if (verdict == Opening::NeedMore) {
            check(!decided, "the opening was judged, then undecided again");
            check(!opening.contains(kPacketMarker), "an undecided opening holds back a packet");
        } else {
            check(!decided || *decided == verdict, "the opening was judged again, otherwise");
            decided = verdict;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t cutCount = data[1] % 8 + 1;
    if (size < 2 + cutCount) return 0;
    QList<qsizetype> cuts;
    for (std::size_t i = 0; i < cutCount; ++i) cuts.append(data[2 + i] % 64 + 1);
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 2 + cutCount,
                              static_cast<qsizetype>(size - 2 - cutCount));
    const QByteArray stream = (flags & kPacketMode) ? assembled(body) : body.toByteArray();

    const bool headersMayForm = withoutHeaders(stream).contains(kFrameHeader);

    const Outcome whole = feedInCuts(stream, {qMax<qsizetype>(stream.size(), 1)});
    const Outcome cut = feedInCuts(stream, cuts);
    const Outcome bytewise = feedInCuts(stream, {1});
    checkSound(whole.payloads, headersMayForm);
    checkSound(cut.payloads, headersMayForm);
    checkSound(bytewise.payloads, headersMayForm);

    // However a stream without a bad packet is cut, it yields the same payloads. (Cutting may
    // turn a bad stream into a good one: stray text after a marker that the checksum sees is
    // dropped where the packet behind it comes in an arrival of its own.)
    if (!whole.badPacket) {
        check(!cut.badPacket && !bytewise.badPacket, "cutting a sound stream made a bad packet");
        check(cut.payloads == whole.payloads, "cut stream decodes differently");
        check(bytewise.payloads == whole.payloads, "byte-wise stream decodes differently");
    }

    checkOpeningJudgement(stream, cuts);

    if (flags == kFloodFlags) flood(stream);
    return 0;
}
