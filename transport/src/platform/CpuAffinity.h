// Pinning of the library's threads to the CPUs of a session's CpuSet (option 25).
#pragma once

#include "zltp/zltpv3.h"

#include <pthread.h>

namespace zltp {

// 0 when the set is empty (nothing done) or the thread was pinned; ZLTP_EAFFINITY when the
// system refused (CPU numbers of 1024 and above, and negative ones, are left out of the mask).
int ApplyCpuAffinity(const CpuSet* set, pthread_t thread);

} // namespace zltp
