// How fast the traffic trace makes its text, in raw bytes a second: the trace's thread must keep
// up with the serial line and the companion together, or records are left out.

#include <benchmark/benchmark.h>

#include "random_bytes.h"
#include "trace/trace_format.h"

namespace {

using namespace quillmere;

void BM_TraceBytes(benchmark::State& state) {
    TraceRecord record;
    record.msecsSinceEpoch = 1797199262345;
    record.bytes = randomBytes(state.range(0));
    TraceFormatter formatter;
    QByteArray out;
    for (auto _ : state) {
        out.clear();  // keeps its room, as the writer's batch does
        formatter.append(out, record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * record.bytes.size());
}
BENCHMARK(BM_TraceBytes)->Arg(16)->Arg(4 << 10)->Arg(256 << 10);

// A serial burst kept in blocks of odd sizes, so that lines span blocks.
void BM_TraceBlocks(benchmark::State& state) {
    const QByteArray bytes = randomBytes(1 << 20);
    TraceRecord record;
    record.msecsSinceEpoch = 1797199262345;
    for (qsizetype at = 0; at < bytes.size(); at += state.range(0)) {
        record.blocks.append(bytes.mid(at, state.range(0)));
    }
    TraceFormatter formatter;
    QByteArray out;
    for (auto _ : state) {
        out.clear();
        formatter.append(out, record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_TraceBlocks)->Arg(1000)->Arg(256 << 10);

// Many small records, each with its header and time (a device that sends a few bytes at a time).
void BM_TraceSmallRecords(benchmark::State& state) {
    TraceRecord record;
    record.bytes = randomBytes(8);
    TraceFormatter formatter;
    QByteArray out;
    qint64 time = 1797199262345;
    for (auto _ : state) {
        out.clear();
        record.msecsSinceEpoch = ++time;
        formatter.append(out, record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * record.bytes.size());
}
BENCHMARK(BM_TraceSmallRecords);

}  // namespace

BENCHMARK_MAIN();
