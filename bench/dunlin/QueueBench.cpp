// Hand-over between two threads: XP::CMessageQueue (lock-free ring, a brief spin, then a
// condition variable) beside a plain bounded queue on std::mutex and
// std::condition_variable, in the same run.
// Rate: a producer streams items to a consumer. Latency: one item at a time, answered by
// the consumer (ping-pong); the one-way figure is half the round trip.
#include "CMessageQueue.h"
#include "Time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const unsigned int Capacity = 256;
const unsigned int Forever = 10000;

// The plain peer: one mutex guards the deque, and a condition variable for each direction lets a
// sender wake a receiver and the reverse. Both calls block without a time limit.
template <typename T>
class CvQueue
{
public:
    explicit CvQueue(size_t capacity) : m_Capacity(capacity) {}
    void Send(const T& item)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The wait releases the lock while asleep and tests the size again after each wake, so a
        // spurious wake cannot push the queue past m_Capacity.
        m_NotFull.wait(lock, [this] { return m_Items.size() < m_Capacity; });
        m_Items.push_back(item);
        m_NotEmpty.notify_one();
    }
    void Receive(T& item)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_NotEmpty.wait(lock, [this] { return !m_Items.empty(); });
        // Copied out before the pop, which ends the life of the element that front() refers to.
        item = m_Items.front();
        m_Items.pop_front();
        m_NotFull.notify_one();
    }

private:
    size_t m_Capacity;
    std::mutex m_Lock;
    std::condition_variable m_NotEmpty;
    std::condition_variable m_NotFull;
    std::deque<T> m_Items;
};

// Gives the queue the same two calls as CvAdapter, so the benchmark templates take either one at
// equal capacity.
struct XpAdapter
{
    XP::CMessageQueue<uint64_t> queue{Capacity};
    void Send(uint64_t v) { queue.Send(v, Forever); }
    void Receive(uint64_t& v) { queue.Receive(v, Forever); }
};

struct CvAdapter
{
    CvQueue<uint64_t> queue{Capacity};
    void Send(uint64_t v) { queue.Send(v); }
    void Receive(uint64_t& v) { queue.Receive(v); }
};

template <typename Queue>
void BM_HandOverRate(benchmark::State& state)
{
    const uint64_t batch = 20000;
    for (auto _ : state) {
        Queue q;
        // The consumer counts its receives, so the join needs no stop marker. Queue and thread are
        // made anew in each iteration, and their cost is spread over the 20000 items.
        std::thread consumer([&q, batch] {
            uint64_t v = 0;
            for (uint64_t i = 0; i < batch; ++i)
                q.Receive(v);
        });
        for (uint64_t i = 0; i < batch; ++i)
            q.Send(i);
        consumer.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}
// Real time, since the CPU time of the producer's thread alone would leave out its waits and the
// consumer's work.
BENCHMARK_TEMPLATE(BM_HandOverRate, XpAdapter)->Name("HandOverRate/XP::CMessageQueue")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HandOverRate, CvAdapter)->Name("HandOverRate/condition_variable")->UseRealTime()->Unit(benchmark::kMillisecond);

template <typename Queue>
void BM_HandOverLatency(benchmark::State& state)
{
    Queue there, back;
    std::thread echo([&] {
        uint64_t v = 0;
        for (;;) {
            there.Receive(v);
            back.Send(v);
            // The marker is sent back before the thread returns, so the caller's last Receive is
            // answered too.
            if (v == ~0ull)
                return;
        }
    });
    std::vector<uint64_t> oneWayNs;
    // Up to this many samples are stored without a reallocation inside the timed loop.
    oneWayNs.reserve(100000);
    uint64_t v = 0;
    for (auto _ : state) {
        uint64_t start = XP::Time::GetTicks1G();
        there.Send(start);
        back.Receive(v);
        oneWayNs.push_back((XP::Time::GetTicks1G() - start) / 2);
    }
    there.Send(~0ull);
    back.Receive(v);
    echo.join();
    std::sort(oneWayNs.begin(), oneWayNs.end());
    if (!oneWayNs.empty()) {
        state.counters["p50_us"] = oneWayNs[oneWayNs.size() / 2] / 1000.0;
        // The index rounds down and stays below the size: 1000 sorted samples give index 990, and
        // a single sample gives 0.
        state.counters["p99_us"] = oneWayNs[oneWayNs.size() * 99 / 100] / 1000.0;
        state.counters["max_us"] = oneWayNs.back() / 1000.0;
    }
}
BENCHMARK_TEMPLATE(BM_HandOverLatency, XpAdapter)->Name("HandOverLatency/XP::CMessageQueue")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_HandOverLatency, CvAdapter)->Name("HandOverLatency/condition_variable")->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
