// The system-configuration reader (see VmxSystemConfig.h).
#include "VmxSystemConfig.h"

#include <cctype>

#include "BoardWalk.h"
#include "sysenv/SysPath.h"
#include "talon/SystemConfigKeys.h"

namespace {

// The key's leading decimal number: leading white space skipped, reading stops at the
// first non-digit, no digits give 0.
unsigned LeadingNumber(const std::string& key) {
  // Signs are not digits, so "-1" gives 0, while " 2b" gives 2.
  size_t i = 0;
  while (i < key.size() && std::isspace(static_cast<unsigned char>(key[i]))) ++i;
  unsigned long long value = 0;
  for (; i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])); ++i) {
    value = value * 10 + static_cast<unsigned>(key[i] - '0');
    // Saturates instead of wrapping: "4294967296" gives 0xFFFFFFFF. Checking after each digit also
    // keeps the 64-bit value itself from overflowing on a long run of digits.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<unsigned>(value);
}

}  // namespace

VmxSystemConfig::VmxSystemConfig(const Talon::CParam& config)
    : m_Config(config), m_Log(log4cpp::Category::getInstance("vmx7400.VmxSystemConfig")) {
  // A missing lookup file is reported by Initialize, not here.
  m_Lookup.DeserializeFile(SysEnv::Path(kLookupFile));
}

// BoardWalk::Run does the matching and calls back here: the first lambda stores subsystems, the
// second devices. The queries on subsystems find nothing until this has run, while those on
// boards, unit data and MAC addresses read m_Config directly and do not need it.
bool VmxSystemConfig::Initialize() {
  return BoardWalk::Run(
      m_Config, m_Lookup, m_Log,
      [this](const std::string& key, const Talon::CParam& node, uint32_t boardId, const std::string& serial) {
        SubsystemInfo_t info(node, serial);
        // An explicit "Location" wins over the key: 2 gives the daughter board even under key "1".
        // Without it, key "1" gives the main board and any other key, "2" included,
        // LOCATION_UNKNOWN.
        info.location = node.KeyExists("Location") ? static_cast<Location_e>(node["Location"].ToInt32(0))
                                                   : VmxSysConfigTypes::GetLocationFromString(key);
        info.boardId = boardId;
        m_Subsystems.push_back(info);
      },
      [this](const std::string& key, const std::string& name, const Talon::CParam& node, uint32_t boardId) {
        DeviceInfo_t info(name, node);
        // Unlike a subsystem, a device takes its location from the key alone; a "Location" in its
        // node is not consulted here.
        info.location = VmxSysConfigTypes::GetLocationFromString(key);
        info.boardId = boardId;
        m_Devices.push_back(info);
      });
}

// Flattens the stored nodes into plain values, in the order the walk delivered them.
std::list<VmxSystemConfig::BasicSubsystemInfo_t> VmxSystemConfig::GetBasicSubsystemList() const {
  std::list<BasicSubsystemInfo_t> result;
  for (const SubsystemInfo_t& ss : m_Subsystems) {
    BasicSubsystemInfo_t basic;
    basic.location = ss.location;
    basic.description = ss.params["Description"].ToString();
    basic.boardId = ss.boardId;
    basic.serial = ss.serial;
    result.push_back(basic);
  }
  return result;
}

// The description is compared with case, and of several equal ones the first in walk order is
// taken. True means only that the subsystem was found: an unknown "Type" still returns true, with
// PROGRAM_TYPE_NONE.
bool VmxSystemConfig::GetSsProgramTypeAndPaths(const std::string& description, ProgramType_e& type,
                                               std::string& bitFile, std::string& binFile) const {
  for (const SubsystemInfo_t& ss : m_Subsystems) {
    if (ss.params["Description"].ToString() != description) continue;
    type = VmxSysConfigTypes::GetProgramTypeFromString(ss.params["Type"].ToString());
    bitFile = ss.params["Bitfile"].ToString();
    binFile = ss.params["Binfile"].ToString();
    return true;
  }
  return false;
}

unsigned VmxSystemConfig::GetBoardCount() const {
  m_Log.debug("%s", "GetBoardCount");
  return static_cast<unsigned>(m_Config[BOARDS_NODE].Length());
}

Talon::CParam VmxSystemConfig::GetHwInfo() const {
  m_Log.debug("%s", "GetHwInfo");
  return m_Config[BOARDS_NODE];
}

// The index is a position among the boards, not a board key; the key is looked up from it below.
// On false, hw is left as it was.
bool VmxSystemConfig::GetHwInfoAtIndex(unsigned index, Hardware_t& hw) const {
  m_Log.debug("%s", "GetHwInfoAtIndex");
  const Talon::CParam& boards = m_Config[BOARDS_NODE];
  if (!m_Config.KeyExists(BOARDS_NODE) || index >= boards.Length()) {
    m_Log.debug("Either index:%u out of range or no boards in SYSTEM_CONFIG_FILE.", index);
    return false;
  }
  const std::string key = boards.GetKey(index);
  const Talon::CParam& info = boards[key][BOARD_INFO];
  hw.assembly = info[ASSEMBLY].ToString();
  hw.bcs = info[BOARD_BCS].ToString();
  hw.board = info[BOARD_NAME].ToString();
  hw.pi = info[BOARD_PI].ToString();
  hw.rev = info[REVISION].ToString();
  hw.run = info[BOARD_RUN].ToString();
  hw.serial = info[BOARD_SERIAL].ToString();
  // The key's number is used as the location here, so "2" gives "Daughter Board", which the text
  // conversion used in Initialize does not recognise. A key without leading digits counts as 0 and
  // gives "Unknown".
  hw.location = GetLocationName(static_cast<Location_e>(LeadingNumber(key)));
  m_Log.debug("%s done.", "GetHwInfoAtIndex");
  return true;
}

// A fixed answer, a list of one element; the configuration is not consulted.
std::list<VmxSystemConfig::Fan_e> VmxSystemConfig::GetFans() const {
  return std::list<Fan_e>(1, VmxSysConfigTypes::FAN_1);
}

// Use macs only when this returns true: port1Mac is set before "MAC1" is read, so a bad second
// address can leave the first one already replaced.
bool VmxSystemConfig::GetMacAddresses(MacAddresses_t& macs) const {
  m_Log.debug("%s", "GetMacAddresses");
  const Talon::CParam& boards = m_Config[BOARDS_NODE];
  if (boards.Length() == 0) {
    m_Log.debug("Cannot find Boards in SYSTEM_CONFIG_FILE.");
    return false;
  }
  // Only the board at position 0 is asked, whatever its key; MAC addresses held by later boards
  // are ignored.
  const Talon::CParam& board = boards.At(0);
  if (!board.KeyExists(CONFIGURATION)) {
    m_Log.debug("Cannot find MAC configurations in SYSTEM_CONFIG_FILE.");
    return false;
  }
  const Talon::CParam& configuration = board[CONFIGURATION];
  if (!macs.port1Mac.Set(configuration[MAC].ToString())) {
    m_Log.debug("Invalid MAC address for 1G Port 1.");
    return false;
  }
  if (!macs.port2Mac.Set(configuration[MAC1].ToString())) {
    m_Log.debug("Invalid MAC address for 10G Port 2.");
    return false;
  }
  m_Log.debug("%s done.", "GetMacAddresses");
  return true;
}

// The unit node and the key are tested separately so that the log tells which of them is missing.
// Both cases are logged as errors and return a default-constructed CParam.
Talon::CParam VmxSystemConfig::GetUnitData(const std::string& key) const {
  m_Log.debug("%s", "GetUnitData");
  if (!m_Config.KeyExists(UNIT_HEADER)) {
    m_Log.error("%s: unit node missing from SYSTEM_CONFIG_FILE.", "GetUnitData");
    return Talon::CParam();
  }
  const Talon::CParam& unit = m_Config[UNIT_HEADER];
  if (!unit.KeyExists(key)) {
    m_Log.error("%s: %s missing from unit node. Validate SYSTEM_CONFIG_FILE.", "GetUnitData", key.c_str());
    return Talon::CParam();
  }
  return unit[key];
}

std::string VmxSystemConfig::GetUnitSerial() const {
  m_Log.debug("%s", "GetUnitSerial");
  return GetUnitData(UNIT_SERIAL).ToString();
}

std::string VmxSystemConfig::GetProductId() const {
  m_Log.debug("%s", "GetProductId");
  return GetUnitData(PRODUCT_ID).ToString();
}

Talon::CParam VmxSystemConfig::GetUndetectableOptions() const {
  m_Log.debug("%s", "GetUndetectableOptions");
  return GetUnitData(UNIT_OPTIONS);
}

std::string VmxSystemConfig::GetLocationName(Location_e location) {
  switch (location) {
    case VmxSysConfigTypes::LOCATION_MAIN_BOARD: return "Main Board";
    case VmxSysConfigTypes::LOCATION_DAUGHTER_BOARD: return "Daughter Board";
    // Needed because a location may hold any number read from the lookup file, not just the named
    // values.
    default: return "Unknown";
  }
}
