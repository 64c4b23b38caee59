// Per-operation cost of the link's byte paths. The line runs at 115200 baud (about 11,500
// bytes a second), so these only have to stay far below a microsecond per byte; the figures
// show the frame machine and codec never become the bottleneck of a burst.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/CLinkFrame.h"
#include "MyPrintf.h"
#include "link/SsOp.h"

namespace {

SsOp TypicalSet()
{
    SsOp op(Set, 262);
    op.SetIndexList({0});
    op.SetDataU32(0x0F101113);  // escapes on the line
    return op;
}

void BM_SerializeRecord(benchmark::State& state)
{
    SsOp op = TypicalSet();
    unsigned char* record = nullptr;
    unsigned int length = 0;
    for (auto _ : state) {
        op.GetSerializedOp(record, length);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_SerializeRecord);

void BM_DeserializeRecord(benchmark::State& state)
{
    std::vector<unsigned char> record;
    SsOp sent = TypicalSet();
    sent.GetSerializedOp(record);
    SsOp op;
    for (auto _ : state) benchmark::DoNotOptimize(op.DeserializeOp(record));
}
BENCHMARK(BM_DeserializeRecord);

void BM_EncodeFrame(benchmark::State& state)
{
    std::vector<unsigned char> record(static_cast<size_t>(state.range(0)), 0x11);
    std::vector<unsigned char> frame(2 + 2 * record.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CLinkFrame::Encode(record.data(), static_cast<unsigned int>(record.size()), frame.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeFrame)->Arg(9)->Arg(500);

// Line bytes of a burst of typical frames through the frame machine and the decoder.
void BM_ReceiveBurst(benchmark::State& state)
{
    std::vector<unsigned char> record;
    SsOp sent = TypicalSet();
    sent.GetSerializedOp(record);
    std::vector<unsigned char> frame = CLinkFrame::Encode(record);
    std::vector<unsigned char> line;
    for (int i = 0; i < 100; ++i) line.insert(line.end(), frame.begin(), frame.end());
    CLinkFrame machine;
    SsOp op;
    for (auto _ : state) {
        unsigned int decoded = 0;
        for (unsigned char b : line)
            if (machine.Feed(b))
                decoded += op.DeserializeOp(machine.GetBody().data(),
                                            static_cast<unsigned int>(machine.GetBody().size())) != 0;
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ReceiveBurst);

}  // namespace
BENCHMARK_MAIN();
