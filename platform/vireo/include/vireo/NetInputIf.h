// A raw frame input bound to a network interface (the "pcap" plug-in implements it):
// Configure names the interface and an optional destination address and port to keep,
// Start and Stop run the capture, the counters tell what was delivered and what the
// capture dropped since the last reset. Implementations say their threads.
#pragma once

#include <cstdint>
#include <string>

#include "CIpAddress.h"
#include "vireo/NetInput.h"

namespace Vireo {

class NetInputIf : public NetInput {
 public:
  struct Counters_t {
    uint64_t packets;
    uint64_t bytes;
    uint64_t dropped;
  };

  ~NetInputIf() override {}

  // Interface name, destination address (0.0.0.0: any) and port (0: any).
  virtual bool Configure(const std::string& name, const XP::CIpAddress& address, unsigned int port) = 0;
  virtual Counters_t GetCounters() = 0;
  virtual void ResetCounters() = 0;
};

}  // namespace Vireo
