// Jitter of a 10 ms repeating schedule event run by a CThread: lateness of each run
// against its trigger (the schedule re-arms from the trigger, so lateness does not add up;
// a run may come up to 1 ms early, since a job less than 1 ms away counts as due).
#include "CSchedule.h"
#include "CThread.h"
#include "Time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Probe
{
    XP::CSchedule::CEvent event;
    std::mutex lock;
    std::vector<int64_t> latenessNs; // signed: a job less than 1 ms away counts as due
    std::atomic<unsigned int> runs{0};
    uint64_t period = 10u * 1000000u;
    void Run()
    {
        uint64_t now = XP::Time::GetTicks1G();
        // The record was re-armed before the run: this run's trigger is one period back.
        uint64_t trigger = event.GetTrigger() - period;
        std::lock_guard<std::mutex> guard(lock);
        latenessNs.push_back(static_cast<int64_t>(now - trigger));
        ++runs;
    }
};

void BM_ScheduleJitter10ms(benchmark::State& state)
{
    const unsigned int samples = 100; // one second of runs
    for (auto _ : state) {
        XP::CSchedule schedule;
        Probe probe;
        XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&XP::CSchedule::ProcessSchedule)
                               .Bind<&XP::CSchedule::ProcessSchedule>(&schedule),
                           "jitter", XP::CThread::GetPriority());
        thread.Run();
        probe.event = schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&Probe::Run).Bind<&Probe::Run>(&probe), 10, true);
        while (probe.runs < samples)
            XP::CThread::Sleep(5);
        probe.event.Cancel();
        schedule.AddEvent(XP::CFunctor<void()>(), 0, false); // a last turn to see the stop
        thread.Cancel();

        std::vector<int64_t> sorted;
        {
            std::lock_guard<std::mutex> guard(probe.lock);
            sorted = probe.latenessNs;
        }
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (int64_t v : sorted)
            sum += static_cast<double>(v);
        state.counters["mean_us"] = sum / sorted.size() / 1000.0;
        state.counters["p50_us"] = sorted[sorted.size() / 2] / 1000.0;
        state.counters["p99_us"] = sorted[sorted.size() * 99 / 100] / 1000.0;
        state.counters["max_us"] = sorted.back() / 1000.0;
        state.counters["min_us"] = sorted.front() / 1000.0;
    }
}
BENCHMARK(BM_ScheduleJitter10ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
