// A register adapter with no registers behind it, for a benchmark or test that leaves the
// FPGA out: reads 0, writes nothing. Threads: any.
#pragma once

#include "IMemAdapter.h"

class NullMemAdapter : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int) override { return 0; }
  void Write(unsigned int, unsigned int) override {}
  bool IsValid() const override { return true; }
};
