// sim_rf_signal: plays the RF signal at the simulated tuner input (see simboard/RfSignal.h).
//   sim_rf_signal carrier <channel|Hz> [--8vsb|--qam64|--qam256] [--level DBM] [--snr DB] [--per RATE]
//   sim_rf_signal nocarrier
//   sim_rf_signal status
// A number below 1000 is a US broadcast channel (2-83), its centre frequency taken.
#include "simboard/InputSwitch.h"
#include "simboard/RfSignal.h"
#include "sysenv/SysPath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Composes an RfSignal from the command line and saves it as the new state of the tuner input.
// Each carrier command starts from a default-constructed signal and not from the saved one, so
// options left out return to their defaults. Only status loads what was saved before. Nothing is
// saved until every argument has passed its check, and a failed save gives exit status 1.
int Usage(const char* name) {
  std::fprintf(stderr,
               "usage: %s carrier <channel|Hz> [--8vsb|--qam64|--qam256] [--level DBM] [--snr DB] [--per RATE]\n"
               "       %s nocarrier | status\n",
               name, name);
  return 2;
}

// Centre frequency of a US broadcast channel, 0 when there is none.
uint32_t ChannelHz(long channel) {
  // Channels are 6 MHz apart within a band, but the bands do not join up, so each has its own
  // base. Channel 4 gives 57 + 2 * 6 = 69 MHz, while channel 5 starts anew at 79 MHz.
  if (channel >= 2 && channel <= 4) return static_cast<uint32_t>(57000000 + 6000000 * (channel - 2));
  if (channel >= 5 && channel <= 6) return static_cast<uint32_t>(79000000 + 6000000 * (channel - 5));
  if (channel >= 7 && channel <= 13) return static_cast<uint32_t>(177000000 + 6000000 * (channel - 7));
  if (channel >= 14 && channel <= 83) return static_cast<uint32_t>(473000000 + 6000000 * (channel - 14));
  return 0;
}

// The whole text must be a finite number: an empty string, trailing letters, "inf" and "nan" fail.
// Exponents pass, so 5.7e7 is a valid frequency.
bool Number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (SysEnv::Root().empty()) {
    std::fprintf(stderr, "%s: set %s to the simulated unit's root\n", argv[0], SysEnv::kRootVariable);
    return 2;
  }
  if (argc < 2) return Usage(argv[0]);
  const std::string command = argv[1];
  SimBoard::RfSignal signal;
  if (command == "status" && argc == 2) {
    std::fputs(SimBoard::RfSignal::Load().ToText().c_str(), stdout);
    return 0;
  }
  if (command == "nocarrier" && argc == 2) return signal.Save() ? 0 : 1;
  if (command != "carrier" || argc < 3) return Usage(argv[0]);
  double value = 0;
  // The upper bound is the largest 32-bit value, which keeps the cast to uint32_t below defined.
  if (!Number(argv[2], value) || value < 0 || value > 4294967295.0) return Usage(argv[0]);
  // A channel's fraction is cut off, so 14.5 is taken as channel 14. Channels outside the table,
  // such as 1 or 84, come back as 0 and are refused by the next check.
  signal.frequencyHz = value < 1000 ? ChannelHz(static_cast<long>(value)) : static_cast<uint32_t>(value);
  if (signal.frequencyHz == 0) return Usage(argv[0]);
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--8vsb" || arg == "--qam64" || arg == "--qam256") {
      // Drops the two dashes, so "--qam64" is stored as "qam64".
      signal.modulation = arg.substr(2);
    } else if (i + 1 < argc && (arg == "--level" || arg == "--snr" || arg == "--per")) {
      double v = 0;
      if (!Number(argv[++i], v)) return Usage(argv[0]);
      // Values are stored as scaled integers: a level of -60.5 becomes -6050 and an SNR of 25.3
      // becomes 253. A value outside its range matches no branch and ends in the usage text.
      if (arg == "--level" && v >= -200 && v <= 100)
        signal.levelHundredths = static_cast<int>(std::lround(v * 100));
      else if (arg == "--snr" && v >= 0 && v <= 100)
        signal.snrTenths = static_cast<int>(std::lround(v * 10));
      else if (arg == "--per" && v >= 0 && v <= 1)
        signal.errorRate = v;
      else
        return Usage(argv[0]);
    } else {
      return Usage(argv[0]);
    }
  }
  signal.carrier = true;
  // Stamped last, just before saving, so each carrier command counts as a signal that has newly
  // begun.
  signal.sinceMs = SimBoard::InputSwitch::NowMs();
  return signal.Save() ? 0 : 1;
}
