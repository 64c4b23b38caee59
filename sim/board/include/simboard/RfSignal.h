// The RF signal at the tuner input of the simulated board, as sim_rf_signal plays it: one
// line in "<root>/sim/board/rf-signal",
//   "carrier <Hz> <8vsb|qam64|qam256> <level dBm x100> <SNR dB x10> <error rate> <since ms>"
// or "nocarrier" (also when the file is missing or unreadable). since is CLOCK_MONOTONIC ms
// (InputSwitch::NowMs) of the moment the carrier appeared.
// Threads and processes: the file is replaced whole (rename), so a reader sees one line.
#pragma once

#include <cstdint>
#include <string>

namespace SimBoard {

struct RfSignal {
  static constexpr const char* kPath = "/sim/board/rf-signal";

  bool carrier = false;
  uint32_t frequencyHz = 0;
  std::string modulation = "8vsb";
  int levelHundredths = -3000;  // dBm x 100
  int snrTenths = 300;          // dB x 10
  double errorRate = 0.0;       // packets in error per packet
  uint64_t sinceMs = 0;

  static RfSignal Load();
  bool Save() const;
  std::string ToText() const;
  static bool FromText(const std::string& text, RfSignal& out);
};

}  // namespace SimBoard
