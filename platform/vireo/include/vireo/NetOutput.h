// A sink of whole Ethernet frames (raw network outputs). Implementations say their threads.
#pragma once

#include "vireo/EthFrame.h"

namespace Vireo {

class NetOutput {
 public:
  virtual ~NetOutput() {}
  virtual void SendFrame(const EthFrame& frame) = 0;
};

}  // namespace Vireo
