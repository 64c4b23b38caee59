// Counts global operator new calls made by the current thread while a counter is alive, so a
// test can show that a value type's copies and moves allocate nothing.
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

}  // namespace VireoTest
