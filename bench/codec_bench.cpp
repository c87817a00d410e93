// Throughput of the connection codec next to a plain memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "random_bytes.h"
#include "wire/inbound_packets.h"
#include "wire/outbound_frames.h"
#include "wire/packet_stream.h"

namespace {

using namespace quillmere;

// About 1 MiB of packets with payloads of 1..512 random bytes and a frame header now and then.
const QByteArray& packetBuffer() {
    // Built once, on the first call, and shared by every benchmark after it.
    static const QByteArray buffer = [] {
        // The fixed seed gives the same buffer on every run.
        std::mt19937 rng(7);
        const QByteArray header = kFrameHeader.toByteArray();
        QByteArray out;
        out.reserve(1 << 20);
        // Stops after the first packet that reaches 1 MiB, so the buffer ends a little over it.
        while (out.size() < (1 << 20)) {
            // `% 512` plus one gives payloads of 1 to 512 bytes.
            QByteArray payload(1 + static_cast<qsizetype>(rng() % 512), Qt::Uninitialized);
            for (char& c : payload) c = static_cast<char>(rng() & 0xFF);
            out += payload;
            out += packetChecksum(payload);
            out += kPacketMarker;
            // Roughly one packet in 16 is followed by a frame header.
            if (rng() % 16 == 0) out += header;
        }
        return out;
    }();
    return buffer;
}

void BM_EncodeFrame(benchmark::State& state) {
    const QByteArray burst = randomBytes(state.range(0));
    for (auto _ : state) {
        QByteArray frame = encodeFrame(burst);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * burst.size());
}
BENCHMARK(BM_EncodeFrame)->Arg(64 << 10)->Arg(1 << 20);

void BM_DecodePackets(benchmark::State& state) {
    const QByteArray& buffer = packetBuffer();
    for (auto _ : state) {
        // The whole buffer is decoded in one call, as one large read would arrive.
        DecodeResult r = decodePackets(buffer);
        benchmark::DoNotOptimize(r.payloads.data());
    }
    state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_DecodePackets);

void BM_PacketStreamFeed(benchmark::State& state) {
    const QByteArrayView buffer = packetBuffer();
    constexpr qsizetype kSegment = 1460;  // one Ethernet TCP segment
    for (auto _ : state) {
        // A fresh stream each pass, so no bytes held from the last pass are carried into the next.
        PacketStream stream;
        for (qsizetype at = 0; at < buffer.size(); at += kSegment) {
            // Slices of 1460 bytes; `std::min` shortens the final slice to what is left.
            DecodeResult r = stream.feed(buffer.sliced(at, std::min(kSegment, buffer.size() - at)));
            benchmark::DoNotOptimize(r.payloads.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_PacketStreamFeed);

void BM_Memcpy(benchmark::State& state) {
    // Arg 0 picks the packet buffer; binding the returned randomBytes to a const reference keeps
    // it alive for the whole function.
    const QByteArray& source = state.range(0) == 0 ? packetBuffer() : randomBytes(state.range(0));
    QByteArray target(source.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), source.constData(), static_cast<std::size_t>(source.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.size());
}
// 0 stands for the packet buffer the decoders read.
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(1 << 20)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
