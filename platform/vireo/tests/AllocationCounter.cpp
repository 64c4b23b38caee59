// Replaces the global operator new of the test binary with one that counts, per thread,
// while an AllocationCounter is alive.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_Counting = false;
thread_local std::size_t t_Count = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_Counting)
    ++t_Count;
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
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

}  // namespace VireoTest
