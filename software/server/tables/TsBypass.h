// TsBypass: the one-call set-up of the FPGA's transport-stream bypass registers, made by the
// internal receive port when it initialises. No state; Initialize may be called again.
// Threads: the caller's.
#pragma once

#include <log4cpp/Category.hh>

#include "IMemAdapter.h"

class TsBypass {
 public:
  explicit TsBypass(IMemAdapter& memory);
  TsBypass(const TsBypass&) = delete;
  TsBypass& operator=(const TsBypass&) = delete;

  // 0xA00 := 1, then 0xA01 := 0.
  void Initialize();

 private:
  log4cpp::Category& m_Log;
  IMemAdapter& m_Memory;
};
