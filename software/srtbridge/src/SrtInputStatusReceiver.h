// In the "MPEG IP input" mode with an automatic packet count: each SRT message carries as
// many packets as the incoming datagrams do. Holds its own reference to the SRT output, so
// an IP status raised during teardown never reaches a destroyed output.
// Threads: Process on the IP input's receive thread; SetTpPerPacket is the output's to guard.
#pragma once

#include <memory>

#include "vireo/SrtTsOutput.h"
#include "vireo/TsInputIp.h"

namespace SrtBridge {

class SrtInputStatusReceiver {
 public:
  explicit SrtInputStatusReceiver(const std::shared_ptr<Vireo::SrtTsOutput>& output) : m_Output(output) {}

  void Process(const Vireo::TsInputIp::IpStatus_t& status) { m_Output->SetTpPerPacket(status.packetsPerDatagram); }

 private:
  std::shared_ptr<Vireo::SrtTsOutput> m_Output;
};

}  // namespace SrtBridge
