// The simulated board's list of fitted chips.
#include "simboard/BoardConfig.h"

#include "simboard/StateFile.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace SimBoard {

// Load() falls back to this set only when the board file cannot be opened.
BoardConfig BoardConfig::Default() {
  BoardConfig c;
  c.i2c = {{0, 0x51, "bm8563"},  {0, 0x68, "ds1338"},  {0, 0x70, "si5338"},
           {0, 0x69, "sit95141"}, {0, 0x56, "at24c04"}, {0, 0x48, "it6801"},
           {0, 0x60, "mxl692"},  {1, 0x50, "pca9500"}};
  c.phys = {{0, 0, "88e1510"}, {1, 0, "88e1510"}};
  return c;
}

// A file that opens is taken as the whole description: nothing from Default() is merged in, so a
// chip without a line is not fitted.
BoardConfig BoardConfig::Load() {
  std::ifstream in(SysEnv::Path(kSystemPath));
  if (!in) return Default();
  BoardConfig c;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    // Handled before the chip lines because the rest of the line is kept whole, inner spaces
    // included: "stream file /tmp/a.ts" gives "file /tmp/a.ts". A later stream line replaces an
    // earlier one.
    if (line.compare(0, 7, "stream ") == 0) {
      const size_t from = line.find_first_not_of(' ', 7), to = line.find_last_not_of(" \t\r");
      if (from != std::string::npos) c.stream = line.substr(from, to - from + 1);
      continue;
    }
    std::istringstream words(line);
    if (line.compare(0, 4, "ddr ") == 0) {
      std::string kind, mode;
      words >> kind >> mode;
      c.ddrReadsZero = mode == "zeros";
      continue;
    }
    std::string kind, address, model;
    int bus = -1;
    // Blank and incomplete lines fail here and are skipped, so one bad line does not lose the
    // rest.
    if (!(words >> kind >> bus >> address >> model) || bus < 0) continue;
    unsigned long a = 0;
    try {
      // Base 0 accepts 0x51 and 81 alike, but a leading zero means octal. stoul throws on text
      // that is no number or is too large, and the line is dropped.
      a = std::stoul(address, nullptr, 0);
    } catch (...) {
      continue;
    }
    // I2C addresses have 7 bits and PHY addresses 5, hence the limits 0x80 and 32.
    if (kind == "i2c" && a < 0x80)
      c.i2c.push_back({bus, static_cast<unsigned>(a), model});
    else if (kind == "phy" && bus < 2 && a < 32)
      c.phys.push_back({bus, static_cast<unsigned>(a), model});
  }
  return c;
}

bool BoardConfig::Save() const {
  std::string path = SysEnv::Path(kSystemPath);
  if (!MakeParentDirs(path)) return false;
  std::ofstream out(path, std::ios::trunc);
  out << "# chips of the simulated board\n";
  char buf[64];
  for (const ChipEntry& e : i2c) {
    std::snprintf(buf, sizeof buf, "i2c %d 0x%02x %s\n", e.bus, e.address, e.model.c_str());
    out << buf;
  }
  for (const ChipEntry& e : phys) {
    std::snprintf(buf, sizeof buf, "phy %d %u %s\n", e.bus, e.address, e.model.c_str());
    out << buf;
  }
  if (!stream.empty()) out << "stream " << stream << "\n";
  if (ddrReadsZero) out << "ddr zeros\n";
  return static_cast<bool>(out);
}

}  // namespace SimBoard
