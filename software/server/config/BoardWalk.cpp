// The board walk (see BoardWalk.h).
#include "BoardWalk.h"

#include <cstdio>

#include "talon/SystemConfigKeys.h"

namespace {

// Walks the boards of the system configuration, finds the entry for each in the lookup document
// and passes that entry's subsystems and devices to the caller's two sinks. Run drives the walk:
// it reads a board's name, assembly, revision and PI, turns the name into a numeric id with
// BoardIdFromName and picks the entry with FindEntry. Nothing is kept between calls, so the result
// exists only in what the sinks store.
const char* const kAny = "*";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t BoardWalk::BoardIdFromName(const std::string& name) {
  uint64_t value = 0;
  for (char c : name) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot wrap: "1FFFFFFFF" passes the limit at its ninth digit and returns
    // 0xFFFFFFFF at once.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

const Talon::CParam& BoardWalk::FindEntry(const Talon::CParam& lookup, const std::string& board,
                                          const std::string& assembly, const std::string& rev,
                                          const std::string& pi) {
  const Talon::CParam& boards = lookup[BOARDS_NODE];
  const Talon::CParam& byAssembly = boards[board][assembly];
  // The array order is the priority order. All five paths are resolved before the first is tested,
  // which relies on the const operator[] giving a usable node for a missing key.
  const Talon::CParam* tries[] = {
      &byAssembly[rev][pi], &byAssembly[kAny][pi], &byAssembly[rev][kAny], &byAssembly[kAny][kAny],
      &boards[board][kAny][kAny][kAny],
  };
  const Talon::CParam* entry = tries[0];
  for (const Talon::CParam* candidate : tries) {
    // Assigned before the test so that the last candidate stands when none has subsystems. An
    // entry that holds only devices is passed over unless it is that last one.
    entry = candidate;
    if ((*entry)["Subsystems"].Length() != 0) break;
  }
  return *entry;
}

bool BoardWalk::Run(const Talon::CParam& config, const Talon::CParam& lookup, log4cpp::Category& log,
                    const SubsystemSink_t& onSubsystem, const DeviceSink_t& onDevice) {
  bool paramsValid = true;
  if (!lookup.KeyExists(BOARDS_NODE) || !config.KeyExists(BOARDS_NODE)) {
    if (!lookup.KeyExists(BOARDS_NODE)) {
      std::fprintf(stderr, "Lookup file failed\n");
      log.debug("Lookup file failed");
    }
    if (!config.KeyExists(BOARDS_NODE)) {
      std::fprintf(stderr, "Config file failed\n");
      log.debug("Config file failed");
    }
    paramsValid = false;
  } else {
    log.debug("paramsValid == true m_Config[BOARDS_NODE].Length() %zu", config[BOARDS_NODE].Length());
    for (size_t boardIndex = 0; boardIndex < config[BOARDS_NODE].Length(); ++boardIndex) {
      log.debug("boardIndex %i", static_cast<int>(boardIndex));
      const std::string locStr = config[BOARDS_NODE].GetKey(boardIndex);
      log.debug("locStr %s", locStr.c_str());
      const Talon::CParam& boardNode = config[BOARDS_NODE][locStr];
      const Talon::CParam& info = boardNode[BOARD_INFO];
      const std::string boardName = info[BOARD_NAME].ToString();
      const std::string assembly = info[ASSEMBLY].ToString();
      const std::string pi = info[BOARD_PI].ToString();
      const std::string rev = info[REVISION].ToString();
      log.debug("boardname %s", boardName.c_str());
      log.debug("assembly %s", assembly.c_str());
      log.debug("boardName %s assembly %s  rev %s pi %s", boardName.c_str(), assembly.c_str(), rev.c_str(),
                pi.c_str());
      const uint32_t boardId = BoardIdFromName(boardName);
      const std::string serial = info[BOARD_SERIAL].ToString();

      const Talon::CParam& entry = FindEntry(lookup, boardName, assembly, rev, pi);
      const Talon::CParam& subsystems = entry["Subsystems"];
      // A board's subsystems go out before its devices, and only the subsystem sink receives the
      // serial. A board whose entry has neither causes no call, and Run still returns true.
      for (size_t i = 0; i < subsystems.Length(); ++i) onSubsystem(locStr, subsystems.At(i), boardId, serial);
      if (entry.KeyExists("Devices")) {
        const Talon::CParam& devices = entry["Devices"];
        for (size_t i = 0; i < devices.Length(); ++i) onDevice(locStr, devices.GetKey(i), devices.At(i), boardId);
      }
    }
  }
  log.debug("%s done", "Initialize");
  return paramsValid;
}
