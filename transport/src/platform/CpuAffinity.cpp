/*
 * Turns the listed CPU numbers into a kernel mask and pins the thread; a list of only out-of-range
 * numbers gives an empty mask, which the kernel refuses.
 */
#include "platform/CpuAffinity.h"

#include <sched.h>

namespace zltp {

int ApplyCpuAffinity(const CpuSet* set, pthread_t thread)
{
    if (!set || set->count < 1)
        return 0;
    const int listed = set->count < 256 ? set->count : 256;
    cpu_set_t mask; // 1024 bits
    CPU_ZERO(&mask);
    for (int i = 0; i < listed; ++i) {
        int cpu = set->cpus[i];
        if (cpu >= 0 && cpu < 1024)
            CPU_SET(cpu, &mask);
    }
    if (::pthread_setaffinity_np(thread, sizeof mask, &mask) != 0)
        return ZLTP_EAFFINITY;
    return 0;
}

} // namespace zltp
