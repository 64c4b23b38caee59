// Thread creation with a policy and priority (see the header).
#include "XpThreadPrioritized.h"

#include <new>
#include <sched.h>
#include <sys/resource.h>

namespace {

// Starts threads with a chosen policy and priority. A real-time priority goes straight into the
// thread attributes; for the normal policy the entry, argument and priority travel in a heap
// record to a wrapper on the new thread. That thread owns the record once pthread_create succeeds;
// until then the creator must delete it. The shorter overloads forward to the full one with the
// inherit policy.
struct PriorityRecord {
  XpThreadEntry_f entry;
  void* argument;
  int priority;
};

// The pthread policy of a ThreadSchedulingPolicy_e; -1 for an unknown value.
int PolicyOf(XP::ThreadSchedulingPolicy_e policy) {
  switch (policy) {
    case XP::THREAD_POLICY_DEFAULT:
    case XP::THREAD_POLICY_OTHER:
      return SCHED_OTHER;
    case XP::THREAD_POLICY_FIFO:
      return SCHED_FIFO;
    case XP::THREAD_POLICY_RR:
      return SCHED_RR;
    case XP::THREAD_POLICY_INHERIT:
      // A failure here is also -1, so the caller refuses it like an unknown policy.
      return sched_getscheduler(0);
  }
  return -1;
}

}  // namespace

void* xpthread_priority_wrapper(void* record) {
  PriorityRecord* r = static_cast<PriorityRecord*>(record);
  XpThreadEntry_f entry = r->entry;
  void* argument = r->argument;
  int priority = r->priority;
  // The fields are copied out first, so the record is freed even if the entry never returns.
  delete r;
  // On Linux PRIO_PROCESS with 0 names the calling thread; refused without privilege.
  (void)setpriority(PRIO_PROCESS, 0, -priority);
  return entry(argument);
}

pthread_t xpthread_create_prioritized(XpThreadEntry_f entry, int priority, void* argument, bool detached,
                                      XP::ThreadSchedulingPolicy_e policy) {
  int schedPolicy = PolicyOf(policy);
  if (schedPolicy < 0 || !entry) return pthread_t();
  // The inherited policy can be another one, such as SCHED_BATCH; it is handled as normal, with
  // the priority as a nice value.
  if (schedPolicy != SCHED_FIFO && schedPolicy != SCHED_RR) schedPolicy = SCHED_OTHER;

  PriorityRecord* record = nullptr;
  XpThreadEntry_f start = entry;
  void* startArgument = argument;
  sched_param param = {};
  if (schedPolicy == SCHED_OTHER) {
    record = new (std::nothrow) PriorityRecord{entry, argument, priority};
    if (!record) return pthread_t();
    start = &xpthread_priority_wrapper;
    startArgument = record;
    // Linux accepts only 0 here for SCHED_OTHER; the real number is in the record.
    param.sched_priority = 0;
  } else {
    param.sched_priority = priority;
  }

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete record;
    return pthread_t();
  }
  pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  pthread_attr_setschedpolicy(&attr, schedPolicy);
  pthread_attr_setschedparam(&attr, &param);
  // Without this the new thread would take its creator's policy and ignore the two attributes set
  // above.
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_t handle = pthread_t();
  int rc = pthread_create(&handle, &attr, start, startArgument);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to free the record; for real-time policies it is null and the delete does
    // nothing.
    delete record;
    return pthread_t();
  }
  return handle;
}

pthread_t xpthread_create_prioritized(XpThreadEntry_f entry, int priority, void* argument, bool detached) {
  return xpthread_create_prioritized(entry, priority, argument, detached, XP::THREAD_POLICY_INHERIT);
}

pthread_t xpthread_create_prioritized(XpThreadEntry_f entry, int priority, void* argument) {
  return xpthread_create_prioritized(entry, priority, argument, false, XP::THREAD_POLICY_INHERIT);
}
