// Counts global operator new calls made by the current thread while a counter is alive, so a
// test can show that a value type's copies and moves allocate nothing; and, with an
// AllThreadsAllocationCounter, the calls of every thread (a path that crosses threads).
#pragma once

#include <cstddef>

namespace VireoTest {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t GetCount() const;
};

class AllThreadsAllocationCounter {
 public:
  AllThreadsAllocationCounter();
  ~AllThreadsAllocationCounter();
  AllThreadsAllocationCounter(const AllThreadsAllocationCounter&) = delete;
  AllThreadsAllocationCounter& operator=(const AllThreadsAllocationCounter&) = delete;
  std::size_t GetCount() const;
};

}  // namespace VireoTest
