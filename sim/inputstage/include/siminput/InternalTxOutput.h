// The FPGA's internal transmit port (connector 2) as the simulated board has it: while the
// port is on (register 0x900 = 1) each run of the side on air leaves as one UDP datagram
// (up to 7 packets) for the destination of registers 0x909 (address) and 0x90A (port), on
// the interface whose address is given (the SoC's internal interface; 127.0.0.1 on a PC
// without the simulated network), where the A/V SoC's player joins the group. It sends
// from 0x905:0x906 where that address exists on the host (the simulated network), else
// from an ephemeral port. The registers are read at every batch, so the port follows what
// kestreld programs. TTL 1: the group never leaves that net.
// Threads: Send on the stage's thread only.
#pragma once

#include "siminput/OnAirOutput.h"
#include "simboard/FpgaWindow.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace SimInput {

class InternalTxOutput : public IOnAirOutput {
 public:
  static constexpr unsigned kRegState = 0x900;
  static constexpr unsigned kRegSourceIp = 0x905;
  static constexpr unsigned kRegSourcePort = 0x906;
  static constexpr unsigned kRegDestinationIp = 0x909;
  static constexpr unsigned kRegDestinationPort = 0x90A;

  // root: the run's root (its register window); interfaceAddress: the SoC's interface.
  InternalTxOutput(const std::string& root, const std::string& interfaceAddress);
  ~InternalTxOutput() override;
  InternalTxOutput(const InternalTxOutput&) = delete;
  InternalTxOutput& operator=(const InternalTxOutput&) = delete;

  bool IsOpen() const { return m_Socket >= 0 && m_Window.IsOpen(); }
  void Send(const PacketRun* runs, size_t count) override;
  uint64_t Sent() const { return m_Sent.load(); }        // datagrams
  uint64_t Dropped() const { return m_Dropped.load(); }  // datagrams not sent

 private:
  void Rebind(uint32_t sourceIp, uint32_t sourcePort);

  SimBoard::FpgaWindow m_Window;
  uint32_t m_Interface = 0;  // network order
  int m_Socket = -1;
  uint64_t m_BoundSource = ~0ull;  // address << 16 | port last tried
  std::atomic<uint64_t> m_Sent{0}, m_Dropped{0};
};

}  // namespace SimInput
