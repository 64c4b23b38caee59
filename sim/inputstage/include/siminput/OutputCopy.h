// The FPGA's copy of the output stream as the simulated board has it: while the copy switch
// (register 1376) is 1 (eth0) or 2 (eth1), each run of the side on air (up to 7 packets)
// leaves as one UDP datagram for the group and port latched in the copy entry
// (sim/board's OutputCopyLatch). On the loopback mapping both adapters are lo: the copy is
// sent to the group on the interface given (127.0.0.1), TTL 1, looped back to the host's
// members, where kestreld's copy receiver joins it. The switch and the entry are read at
// every batch, so the copy follows what kestreld programs.
// Threads: Send on the stage's thread only.
#pragma once

#include "simboard/FpgaWindow.h"
#include "simboard/StateFile.h"
#include "siminput/OnAirOutput.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace SimInput {

class OutputCopy : public IOnAirOutput {
 public:
  OutputCopy(const std::string& root, const std::string& interfaceAddress);
  ~OutputCopy() override;
  OutputCopy(const OutputCopy&) = delete;
  OutputCopy& operator=(const OutputCopy&) = delete;

  bool IsOpen() const { return m_Socket >= 0 && m_Window.IsOpen(); }
  void Send(const PacketRun* runs, size_t count) override;
  uint64_t Sent() const { return m_Sent.load(); }        // datagrams
  uint64_t Dropped() const { return m_Dropped.load(); }  // datagrams not sent

 private:
  const std::string m_Root;
  SimBoard::FpgaWindow m_Window;
  SimBoard::StateFile m_Entry;
  int m_Socket = -1;
  std::atomic<uint64_t> m_Sent{0}, m_Dropped{0};
};

}  // namespace SimInput
