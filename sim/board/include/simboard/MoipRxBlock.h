// The register side of the FPGA media-over-IP block's two receive ports on the simulated
// board, over the shared register window (the stream side is sim/inputstage's
// NetworkRxPort, another process, which writes the status registers into the window):
//
//   port 0  port 1
//   1330    1586     encapsulation: 0 UDP, 1 RTP                 (read only)
//   1332    1588     TS packets per IP packet, bits 0-7          (read only)
//   1392    1648     counter reset: a rising edge zeroes the port's counters at once
//   1393-6  1649-52  RTP counters: out of order, duplicate, lost,
//                    discontinuity                               (read only)
//
// Software writes to the read-only registers are dropped. The 0, 1, 0 pulse of a reset
// lasts microseconds, so the model that counts would never see it: each rising edge also
// advances the port's reset generation in "<root>/sim/board/moip-rx-reset" (one 32-bit
// word per port), which the stream side follows.
// Threads and processes: any; an edge and its zeroing are serialised by the state file's lock.
#pragma once

#include "simboard/FpgaWindow.h"
#include "simboard/StateFile.h"

#include <cstdint>
#include <string>

namespace SimBoard {

class MoipRxBlock {
 public:
  static constexpr unsigned kPorts = 2;
  static constexpr unsigned kPortStride = 256;
  static constexpr unsigned kState = 1296;
  static constexpr unsigned kMacHigh = 1281;
  static constexpr unsigned kMacLow = 1282;
  static constexpr unsigned kFilterValid = 1312;
  static constexpr unsigned kFilterPort = 1314;
  static constexpr unsigned kFilterAddress = 1315;
  static constexpr unsigned kEncapsulation = 1330;
  static constexpr unsigned kPacketsPerFrame = 1332;
  static constexpr unsigned kCounterReset = 1392;
  static constexpr unsigned kCounters = 1393;  // four in a row
  static constexpr const char* kResetPath = "/sim/board/moip-rx-reset";

  // The port (0, 1) whose bank holds reg, or -1.
  static int PortOf(unsigned reg);
  // reg with port 0's number.
  static unsigned Base(unsigned reg) { return PortOf(reg) == 1 ? reg - kPortStride : reg; }
  static bool IsStatus(unsigned reg);
  static bool IsRegister(unsigned reg) { return IsStatus(reg) || Base(reg) == kCounterReset; }

  MoipRxBlock(FpgaWindow& window, const std::string& root);
  MoipRxBlock(const MoipRxBlock&) = delete;
  MoipRxBlock& operator=(const MoipRxBlock&) = delete;

  uint32_t Read(unsigned reg);
  void Write(unsigned reg, uint32_t value);

 private:
  bool OpenGenerations();

  FpgaWindow& m_Window;
  const std::string m_Root;
  StateFile m_Generations;
};

// The reset generations as the stream side reads them (opened on first use).
class MoipRxResets {
 public:
  explicit MoipRxResets(const std::string& root) : m_Root(root) {}
  // The port's generation; 0 until the first reset.
  uint32_t Generation(unsigned port);

 private:
  const std::string m_Root;
  StateFile m_File;
};

}  // namespace SimBoard
