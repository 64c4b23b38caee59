// Cost of one delegate call per subscriber (each subscriber is copied, then called).
#include "CDelegate.h"

#include <benchmark/benchmark.h>

namespace {

struct Sink
{
    unsigned long long sum = 0;
    void Take(unsigned int value) { sum += value; }
};

void BM_DelegateCall(benchmark::State& state)
{
    const int subscribers = static_cast<int>(state.range(0));
    // Sized once before binding, because the functors keep the address of each element; growing
    // the vector later would leave them dangling.
    std::vector<Sink> sinks(subscribers);
    XP::CDelegate<void(unsigned int)> delegate;
    for (Sink& sink : sinks)
        delegate += XP::INTERNAL::GetFunctorFactory(&Sink::Take).Bind<&Sink::Take>(&sink);
    unsigned int value = 0;
    for (auto _ : state) {
        delegate(++value);
        // Nothing reads the sums, so this barrier makes the compiler treat the writes to them as
        // observed and keep them.
        benchmark::ClobberMemory();
    }
    // The rate is subscribers times iterations over the elapsed time, and kInvert turns it into
    // seconds per subscriber call: 16 subscribers over 1000 iterations in 160 us give 10 ns.
    state.counters["per_subscriber"] =
        benchmark::Counter(static_cast<double>(subscribers),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelegateCall)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// The same with owned targets: every copy changes a reference count.
void BM_DelegateCallOwned(benchmark::State& state)
{
    const int subscribers = static_cast<int>(state.range(0));
    XP::CDelegate<void(unsigned int)> delegate;
    for (int i = 0; i < subscribers; ++i) {
        // This handle ends with each pass, so afterwards the sink lives through the reference
        // bound into the delegate.
        XP::CSharedPtr<Sink> sink(new Sink);
        delegate += XP::INTERNAL::GetFunctorFactory(&Sink::Take).Bind<&Sink::Take>(sink);
    }
    unsigned int value = 0;
    for (auto _ : state) {
        delegate(++value);
        benchmark::ClobberMemory();
    }
    state.counters["per_subscriber"] =
        benchmark::Counter(static_cast<double>(subscribers),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelegateCallOwned)->Arg(1)->Arg(16);

// The baseline without a delegate: one bound functor called directly, to set beside
// BM_DelegateCall with one subscriber.
void BM_FunctorCall(benchmark::State& state)
{
    Sink sink;
    XP::CFunctor<void(unsigned int)> f = XP::INTERNAL::GetFunctorFactory(&Sink::Take).Bind<&Sink::Take>(&sink);
    unsigned int value = 0;
    for (auto _ : state) {
        f(++value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FunctorCall);

} // namespace

BENCHMARK_MAIN();
