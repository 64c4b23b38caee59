// Thread creation with a scheduling policy and priority, for the real-time-clock writers.
// Under the normal policy the priority becomes the thread's nice value (-priority), set by
// the thread itself in xpthread_priority_wrapper; under SCHED_FIFO/SCHED_RR it is the
// real-time priority.
#pragma once

#include <pthread.h>

namespace XP {
// 0 and 1 SCHED_OTHER, 2 SCHED_FIFO, 3 SCHED_RR, 4 the process's present policy.
enum ThreadSchedulingPolicy_e : int {
  THREAD_POLICY_DEFAULT = 0,
  THREAD_POLICY_OTHER = 1,
  THREAD_POLICY_FIFO = 2,
  THREAD_POLICY_RR = 3,
  THREAD_POLICY_INHERIT = 4,
};
}  // namespace XP

typedef void* (*XpThreadEntry_f)(void*);

// The thread's handle, or 0 when no thread was made (unknown policy, creation refused).
pthread_t xpthread_create_prioritized(XpThreadEntry_f entry, int priority, void* argument, bool detached,
                                      XP::ThreadSchedulingPolicy_e policy);
pthread_t xpthread_create_prioritized(XpThreadEntry_f entry, int priority, void* argument, bool detached);
pthread_t xpthread_create_prioritized(XpThreadEntry_f entry, int priority, void* argument);

// Entry of threads under the normal policy: record is {entry, argument, priority}, freed here.
void* xpthread_priority_wrapper(void* record);
