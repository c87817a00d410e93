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
#include <cstdlib>
#include <cstdio>
#include <optional>

#include "bridge/frame_codec.h"
#include "bridge/http_opening.h"
#include "bridge/packet_stream.h"

using namespace quillmere;

namespace {

constexpr std::uint8_t kPacketMode = 0x01;
// Also push MiB without markers through; one flag value only, as it costs a hundred other runs.
constexpr std::uint8_t kFloodFlags = 0xFF;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "receive_path_fuzz: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

QByteArray sealed(QByteArrayView payload)
{
    return payload.toByteArray() + Module1::PAQ_CHECKSUM(payload) + kPacketMarker.toByteArray();
}

QByteArray assembled(QByteArrayView body)
{
    QByteArray stream;
    for (const QByteArrayView line : QByteArray::fromRawData(body.data(), body.size()).split('\n')) {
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

QByteArray withoutHeaders(QByteArrayView text)
{
    QByteArray stripped = text.toByteArray();
    stripped.replace(kFrameHeaderBytes, static_cast<qsizetype>(kFrameHeader.size()), "", 0);
    return stripped;
}

// Whether the text in front of the arrival's first marker, frame headers taken out, is a payload
// followed by its checksum.
bool startsWithSoundPacket(QByteArrayView arrival)
{
    const QByteArray text = withoutHeaders(arrival);
    const qsizetype marker = text.indexOf(kPacketMarker);
    if (marker < 5)
        return false;
    const QByteArrayView piece = QByteArrayView(text).first(marker);
    return Module1::PAQ_CHECKSUM(piece.chopped(4)) == piece.last(4);
}

// Carried text may only complete an arrival's first piece that is no sound packet by itself; where
// it is one, the stream gives just what the arrival alone gives. And the stream never gives less
// than the arrival alone: the arrival's own payload bytes end those the stream gives for it
// (carried text may only add to the front), and the stream reports a bad packet only where the
// arrival alone has one.
void checkAgainstTheArrivalAlone(QByteArrayView arrival, const DecodeResult& result)
{
    const DecodeResult alone = DECODE_PACKETS(arrival);
    if (startsWithSoundPacket(arrival)) {
        check(result.payloads == alone.payloads && result.bad_packet == alone.bad_packet,
              "carried text joined an arrival that starts with a sound packet");
    }
    check(!result.bad_packet || alone.bad_packet, "carried text made a bad packet");
    check(result.payloads.join().endsWith(alone.payloads.join()),
          "carried text cost a payload of the arrival");
}

// Feeds the stream in arrivals of the given sizes, in turn, checking each arrival's result and the
// carry-over bound after each one.
Outcome feedInCuts(QByteArrayView stream, const QList<qsizetype>& cuts)
{
    PacketStream packets;
    Outcome outcome;
    qsizetype pos = 0;
    for (qsizetype i = 0; pos < stream.size(); ++i) {
        const qsizetype size = qMin(cuts[i % cuts.size()], stream.size() - pos);
        const QByteArrayView arrival = stream.sliced(pos, size);
        const DecodeResult result = packets.feed(arrival);
        checkAgainstTheArrivalAlone(arrival, result);
        pos += size;
        outcome.payloads += result.payloads;
        outcome.badPacket = outcome.badPacket || result.bad_packet;
        check(packets.carriedBytes() <= PacketStream::kMaxCarryOver, "carry-over above its bound");
    }
    return outcome;
}

void checkSound(const QList<QByteArray>& payloads, bool headersMayForm)
{
    for (const QByteArray& payload : payloads) {
        check(!payload.isEmpty(), "empty payload");
        check(!payload.contains(kPacketMarker), "payload holds a packet marker");
        const bool holdsHeader = payload.contains(kFrameHeader);
        // A header formed by taking another one out of its middle stays; only then may one show.
        check(!holdsHeader || headersMayForm, "payload holds a frame header");
        check(!Module1::PAQ_CHECKSUM(payload).isEmpty(), "payload without a checksum");
        if (holdsHeader)
            continue;
        const DecodeResult again = DECODE_PACKETS(sealed(payload));
        check(!again.bad_packet && again.payloads.size() == 1 && again.payloads[0] == payload,
              "payload does not decode again from its own packet");
    }
}

// Whether `tail`, a payload the cut stream gave where the stream read whole gives `whole`, is the
// tail of that packet cut in two, sound by itself, which the arrival after the cut takes as its own
// first packet: the same checksum, and the end of the payload, after what a frame header cut in the
// same place left in front of it. (The marker in front of the packet cut in two instead cannot
// leave a sound packet: its shortest tail, "}", adds 125 to the sum, which no sum below 0x100000
// hides, and inputs are shorter than 4096 bytes.)
bool isSoundTailOf(const QByteArray& tail, const QByteArray& whole)
{
    if (Module1::PAQ_CHECKSUM(tail) != Module1::PAQ_CHECKSUM(whole))
        return false;
    for (qsizetype left = 0; left < kFrameHeader.size(); ++left) {
        if (tail.startsWith(kFrameHeader.last(left)) && whole.endsWith(tail.sliced(left)))
            return true;
    }
    return false;
}

// A stream of sound packets read in arrivals gives the packets of the stream read whole, except
// that a packet cut in two whose tail is sound by itself is given as that tail.
void checkSameAsWhole(const QList<QByteArray>& cut, const QList<QByteArray>& whole)
{
    check(cut.size() == whole.size(), "cut stream decodes to another number of packets");
    for (qsizetype i = 0; i < cut.size(); ++i)
        check(cut[i] == whole[i] || isSoundTailOf(cut[i], whole[i]),
              "cut stream decodes differently");
}

// The stream, then a few MiB of it with its packet markers broken (a peer sending without
// markers), then the stream again: the carry-over must stay bounded throughout.
void flood(QByteArrayView stream)
{
    if (stream.isEmpty())
        return;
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
    for (qsizetype fed = 0; fed <= PacketStream::kMaxCarryOver; fed += block.size())
        feed(block);
    feed(stream);
}

// As the stream's first bytes come in, cut as given, the judgement of its opening waits only while
// they hold no packet, and once made it stays.
void checkOpeningJudgement(QByteArrayView stream, const QList<qsizetype>& cuts)
{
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const std::size_t cutCount = data[1] % 8 + 1;
    if (size < 2 + cutCount)
        return 0;
    QList<qsizetype> cuts;
    for (std::size_t i = 0; i < cutCount; ++i)
        cuts.append(data[2 + i] % 64 + 1);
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

    // However a stream of sound packets is cut, it yields the same payloads, but for the tails
    // above; arrivals of one byte hold no marker, so none is taken there. (Cutting may turn a bad
    // stream into a good one: stray text after a marker is then no longer judged with the packet
    // behind it.)
    if (!whole.badPacket) {
        check(!cut.badPacket && !bytewise.badPacket, "cutting a sound stream made a bad packet");
        checkSameAsWhole(cut.payloads, whole.payloads);
        check(whole.payloads == bytewise.payloads, "byte-wise stream decodes differently");
    }

    checkOpeningJudgement(stream, cuts);

    if (flags == kFloodFlags)
        flood(stream);
    return 0;
}
