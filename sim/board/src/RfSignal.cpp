// The tuner input's RF signal file (see RfSignal.h).
#include "simboard/RfSignal.h"

#include "simboard/StateFile.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace SimBoard {

// Keeps the simulated RF input as one line of text in a file that Save writes and Load reads.
// ToText and FromText share one field order, so a change to either needs the same change in the
// other. Load falls back to a default signal, the same as "nocarrier", when the file is missing or
// does not parse.
std::string RfSignal::ToText() const {
  if (!carrier) return "nocarrier\n";
  std::ostringstream out;
  out << "carrier " << frequencyHz << ' ' << modulation << ' ' << levelHundredths << ' ' << snrTenths << ' '
      << errorRate << ' ' << sinceMs << '\n';
  return out.str();
}

bool RfSignal::FromText(const std::string& text, RfSignal& out) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word)) return false;
  RfSignal signal;
  if (word == "nocarrier") {
    out = signal;
    return true;
  }
  if (word != "carrier") return false;
  // Wider than the 32-bit field, so an out-of-range number is refused below and does not wrap.
  long long hz = 0;
  if (!(in >> hz >> signal.modulation >> signal.levelHundredths >> signal.snrTenths >> signal.errorRate >>
        signal.sinceMs))
    return false;
  if (hz < 0 || hz > 0xFFFFFFFFLL || signal.errorRate < 0 || signal.errorRate > 1) return false;
  signal.frequencyHz = static_cast<uint32_t>(hz);
  signal.carrier = true;
  out = signal;
  return true;
}

RfSignal RfSignal::Load() {
  std::ifstream in(SysEnv::Path(kPath));
  std::string line;
  RfSignal signal;
  if (in && std::getline(in, line)) FromText(line, signal);
  return signal;
}

bool RfSignal::Save() const {
  const std::string path = SysEnv::Path(kPath);
  if (!MakeParentDirs(path)) return false;
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << ToText();
    if (!out) return false;
  }
  // Renaming within one directory replaces the file in one step, so a reader finds the old text or
  // the new.
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace SimBoard
