// A register window in memory for the tests of the FPGA's users: reads give what was written
// or set (0 otherwise); writes are journalled for tests that check what was programmed.
// Threads: any (one lock).
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "IMemAdapter.h"

class MemoryWindow : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int reg) override {
    std::lock_guard<std::mutex> g(m_Lock);
    auto it = m_Regs.find(reg);
    return it == m_Regs.end() ? 0 : it->second;
  }
  void Write(unsigned int reg, unsigned int value) override {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Regs[reg] = value;
    if (m_Journal) m_Writes.push_back({reg, value});
  }
  bool IsValid() const override { return true; }
  // A register the hardware moves by itself (not journalled).
  void Set(unsigned int reg, unsigned int value) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Regs[reg] = value;
  }
  // The writes since the last call, in order.
  std::vector<std::pair<unsigned, unsigned>> TakeWrites() {
    std::lock_guard<std::mutex> g(m_Lock);
    std::vector<std::pair<unsigned, unsigned>> out;
    out.swap(m_Writes);
    return out;
  }
  bool Wrote(unsigned reg) {
    for (const auto& w : TakeWrites())
      if (w.first == reg) return true;
    return false;
  }
  // Off: nothing is journalled (long runs).
  void SetJournal(bool on) { m_Journal = on; }

 private:
  std::mutex m_Lock;
  std::map<unsigned, unsigned> m_Regs;
  std::vector<std::pair<unsigned, unsigned>> m_Writes;
  bool m_Journal = true;
};
