// A sink of transport-stream packets (the SRT and Zixi outputs implement it).
// Implementations say their threads.
#pragma once

#include "vireo/TsPacket.h"

namespace Vireo {

class TsOutput {
 public:
  virtual ~TsOutput() {}
  virtual void SendPacket(const TsPacket& packet) = 0;
};

}  // namespace Vireo
