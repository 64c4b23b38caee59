// Pinning a thread to the CPUs of a CpuSet.
#include "platform/CpuAffinity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

namespace zltp {
namespace {

std::vector<int> AllowedCpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mask))
                cpus.push_back(cpu);
    return cpus;
}

// A thread that waits until told to end, so its affinity can be set and read.
struct Parked {
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        while (!stop)
            std::this_thread::yield();
    }};
    ~Parked()
    {
        stop = true;
        thread.join();
    }
};

TEST(CpuAffinityTest, PinsToExactlyTheListedCpus)
{
    std::vector<int> allowed = AllowedCpus();
    if (allowed.size() < 2)
        GTEST_SKIP() << "fewer than two CPUs allowed";
    Parked parked;
    CpuSet set = {};
    set.cpus[0] = allowed[1];
    set.cpus[1] = allowed[0];
    set.cpus[2] = 5000;  // beyond the mask: left out
    set.count = 3;
    ASSERT_EQ(ApplyCpuAffinity(&set, parked.thread.native_handle()), 0);
    cpu_set_t mask;
    ASSERT_EQ(pthread_getaffinity_np(parked.thread.native_handle(), sizeof mask, &mask), 0);
    EXPECT_EQ(CPU_COUNT(&mask), 2);
    EXPECT_TRUE(CPU_ISSET(allowed[0], &mask));
    EXPECT_TRUE(CPU_ISSET(allowed[1], &mask));
}

TEST(CpuAffinityTest, EmptySetDoesNothingAndUnusableNumbersFail)
{
    Parked parked;
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(parked.thread.native_handle(), sizeof before, &before), 0);

    CpuSet set = {};
    set.cpus[0] = 0;
    set.count = 0;
    EXPECT_EQ(ApplyCpuAffinity(&set, parked.thread.native_handle()), 0);
    EXPECT_EQ(ApplyCpuAffinity(nullptr, parked.thread.native_handle()), 0);

    set.cpus[0] = 1024;
    set.cpus[1] = 2047;
    set.cpus[2] = -3;
    set.count = 3;
    EXPECT_EQ(ApplyCpuAffinity(&set, parked.thread.native_handle()), ZLTP_EAFFINITY);

    cpu_set_t after;
    ASSERT_EQ(pthread_getaffinity_np(parked.thread.native_handle(), sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

TEST(CpuAffinityTest, CountBeyondTheArrayReadsOnlyTheArray)
{
    std::vector<int> allowed = AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    Parked parked;
    // The set sits at the end of an allocation: a count of 257 must not read past it.
    std::unique_ptr<CpuSet> set(new CpuSet());
    for (int& cpu : set->cpus)
        cpu = allowed[0];
    set->count = 100000;
    EXPECT_EQ(ApplyCpuAffinity(set.get(), parked.thread.native_handle()), 0);
}

} // namespace
} // namespace zltp
