// Replaces the global operator new of the test binary with one that counts, per thread,
// while an AllocationCounter is alive.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// One pair per thread, shared by the AllocationCounters of that thread: a second one zeroes the
// count of the first, and its end stops the counting for both.
thread_local bool t_Counting = false;
thread_local std::size_t t_Count = 0;
std::atomic<bool> g_Counting{false};
std::atomic<std::size_t> g_Count{0};
}  // namespace

void* operator new(std::size_t size) {
  if (t_Counting)
    ++t_Count;
  if (g_Counting.load(std::memory_order_relaxed))
    g_Count.fetch_add(1);
  // malloc(0) may return null, which would pass for a failure here.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Memory comes from malloc, so each form of delete has to be replaced too and end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace VireoTest {

AllocationCounter::AllocationCounter() {
  t_Count = 0;
  t_Counting = true;
}
AllocationCounter::~AllocationCounter() { t_Counting = false; }
std::size_t AllocationCounter::GetCount() const { return t_Count; }

AllThreadsAllocationCounter::AllThreadsAllocationCounter() {
  // Zeroed before the flag goes up, so that no allocation counted after the start is wiped.
  g_Count.store(0);
  g_Counting.store(true);
}
AllThreadsAllocationCounter::~AllThreadsAllocationCounter() { g_Counting.store(false); }
std::size_t AllThreadsAllocationCounter::GetCount() const { return g_Count.load(); }

}  // namespace VireoTest
