// The simulated board's sysfs GPIO pins.
#include "simboard/Gpio.h"

#include "simboard/I2cBus.h"
#include "simboard/StateFile.h"
#include "sysenv/SysPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace SimBoard {
namespace Gpio {

namespace {

// Models the sysfs GPIO interface with ordinary files: Write turns text sent to export, unexport,
// direction and value into pin directories and stored levels, and answers misuse with negative
// errno values. Pin state lives only in those files and is read back from disk each time it is
// needed. Each control write that succeeds ends in Told, which works out the resulting level and
// passes it to both I2C buses. The files must therefore be updated before Told runs.
std::string Dir() { return SysEnv::Path(kSystemDir); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool Store(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc | std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::string Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  std::getline(in, s);
  return s;
}

// The leading text of a write, up to a line end or zero byte.
std::string Word(const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  size_t n = 0;
  while (n < length && p[n] != '\0' && p[n] != '\n') ++n;
  return std::string(p, n);
}

// The six-character limit keeps strtoul well inside the range of unsigned. "17" is accepted, while
// "", "-1" and " 17" are refused and leave number unchanged.
bool ParseNumber(const std::string& text, unsigned& number) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  number = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

std::string PinDir(unsigned number) { return Dir() + "/gpio" + std::to_string(number); }

// The level the line drives: an exported output's value; an input or unexported line is
// pulled high.
bool Level(unsigned number) {
  std::string pin = PinDir(number);
  // A missing direction file loads as an empty string, which is not "out", so it also counts as
  // pulled high.
  if (!Exists(pin) || Load(pin + "/direction") != "out") return true;
  return Load(pin + "/value") != "0";
}

// The chips hear every line change, whichever program made it.
void Tell(unsigned number) {
  bool level = Level(number);
  for (int bus = 0; bus < 2; ++bus) I2cBus::Get(bus).NotifyLine(number, level);
}

// Errors pass through without a notification. After an unexport the pin directory is gone, so the
// chips hear a high level.
long Told(unsigned number, long result) {
  if (result >= 0) Tell(number);
  return result;
}

}  // namespace

bool Create() {
  std::string dir = Dir();
  if (!MakeDirs(dir)) return false;
  for (const char* f : {"/export", "/unexport"})
    if (!Exists(dir + f) && !Store(dir + f, "")) return false;
  return true;
}

// Below a pin directory only direction and value count: "gpio17/value" matches, "gpio17/edge" does
// not and Write then treats it as a plain file.
bool IsControlFile(const std::string& path) {
  std::string dir = Dir() + "/";
  if (path.compare(0, dir.size(), dir) != 0) return false;
  std::string rest = path.substr(dir.size());
  if (rest == "export" || rest == "unexport") return true;
  size_t slash = rest.find('/');
  if (rest.compare(0, 4, "gpio") != 0 || slash == std::string::npos) return false;
  std::string file = rest.substr(slash + 1);
  return file == "direction" || file == "value";
}

// Returns the full length on success, even when only the first word of the data was used.
long Write(const std::string& path, const void* data, size_t length) {
  std::string dir = Dir() + "/";
  if (!IsControlFile(path)) {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    return out ? static_cast<long>(length) : -EIO;
  }
  std::string rest = path.substr(dir.size());
  std::string word = Word(data, length);
  unsigned number = 0;
  if (rest == "export" || rest == "unexport") {
    if (!ParseNumber(word, number)) return -EINVAL;
    std::string pin = PinDir(number);
    if (rest == "export") {
      if (Exists(pin)) return -EBUSY;
      // A newly exported pin starts as an input, so its stored 0 has no effect on the level until
      // the direction becomes out.
      if (!MakeDirs(pin) || !Store(pin + "/direction", "in\n") || !Store(pin + "/value", "0\n"))
        return -EIO;
    } else {
      if (!Exists(pin)) return -EINVAL;
      ::unlink((pin + "/direction").c_str());
      ::unlink((pin + "/value").c_str());
      ::rmdir(pin.c_str());
    }
    return Told(number, static_cast<long>(length));
  }
  std::string pin = path.substr(0, path.rfind('/'));
  if (!Exists(pin)) return -ENOENT;
  // The 5 skips "/gpio", so a pin path ending in "/gpio17" yields "17".
  if (!ParseNumber(pin.substr(pin.rfind('/') + 5), number)) return -EINVAL;
  if (path.size() >= 10 && path.compare(path.size() - 10, 10, "/direction") == 0) {
    if (word == "in" || word == "out") {
      Store(path, word + "\n");
    } else if (word == "high" || word == "low") {
      // "high" and "low" make the pin an output and set its level in one write; the chips are told
      // once, after both files are stored.
      Store(path, "out\n");
      Store(pin + "/value", word == "high" ? "1\n" : "0\n");
    } else {
      return -EINVAL;
    }
    return Told(number, static_cast<long>(length));
  }
  if (Load(pin + "/direction") != "out") return -EPERM;
  if (word.empty() || word[0] < '0' || word[0] > '9') return -EINVAL;
  // Only the first digit decides: "0" stores 0, while "1" or "7" stores 1.
  Store(path, word[0] == '0' ? "0\n" : "1\n");
  return Told(number, static_cast<long>(length));
}

// Changes the file without telling the chips, since Level reports any pin that is not an output as
// high whatever its value file holds.
bool SetInput(unsigned number, bool level) {
  std::string pin = PinDir(number);
  return Exists(pin) && Store(pin + "/value", level ? "1\n" : "0\n");
}

}  // namespace Gpio
}  // namespace SimBoard
