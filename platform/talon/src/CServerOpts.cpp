// Command-line options of a framework server program (see CServerOpts.h).
#include "talon/CServerOpts.h"

#include <cstdio>

#include "talon/TalonSocketPath.h"

namespace Talon {

// Defaults are built first, then a single left-to-right pass over the arguments overwrites them,
// so a repeated option keeps its last value. A missing value or an unknown option prints to stderr
// and sets m_valid to false, but the pass goes on to the end. The text from Usage uses the name
// settled here.
CServerOpts::CServerOpts(int argc, char** argv, const std::string& name,
                         const std::string& description)
    : m_name(name), m_description(description) {
  if (m_name.empty()) {
    std::string prog = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : "talon";
    size_t slash = prog.rfind('/');
    // A full path such as /usr/bin/webd is cut to webd, while a name without a slash is kept
    // whole.
    m_name = slash == std::string::npos ? prog : prog.substr(slash + 1);
  }
  m_pidFile = "/var/run/" + m_name + ".pid";
  m_debugLog = "/var/config/" + m_name + "-log4cpp.init";
  m_socketPath = TalonSocketPath();

  for (int i = 1; i < argc && argv != nullptr; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    // Captures i by reference, so taking a value also moves the loop past it and it isn't read as
    // an option.
    auto value = [&](std::string& out) {
      if (i + 1 < argc && argv[i + 1] != nullptr) {
        out = argv[++i];
      } else {
        std::fprintf(stderr, "%s: option %s needs an argument\n", m_name.c_str(), arg.c_str());
        m_valid = false;
      }
    };
    if (arg == "-f" || arg == "--foreground") {
      m_foreground = true;
    } else if (arg == "-p" || arg == "--pidfile") {
      value(m_pidFile);
    } else if (arg == "-d" || arg == "--debuglog") {
      value(m_debugLog);
    } else if (arg == "-s" || arg == "--socket") {
      value(m_socketPath);
    } else if (arg == "-a" || arg == "--admin-file") {
      value(m_adminFile);
    } else {
      std::fprintf(stderr, "%s: unknown option %s ignored\n", m_name.c_str(), arg.c_str());
      m_valid = false;
    }
  }
}

std::string CServerOpts::Usage() const {
  return m_name + (m_description.empty() ? "" : " - " + m_description) +
         "\n  -f, --foreground\n  -p, --pidfile <path>\n  -d, --debuglog <path>\n"
         "  -s, --socket <path>\n  -a, --admin-file <path>\n";
}

}  // namespace Talon
