// Hardware discovery (see CKestrelDiscoverHardware.h).
#include "CKestrelDiscoverHardware.h"

#include "BoardWalk.h"
#include "sysenv/SysPath.h"
#include "talon/SystemConfigKeys.h"

namespace {

// Loads the system configuration and the board lookup document, joins them into lists of
// subsystems and devices, and answers questions about boards, presence flags, unit data and MAC
// addresses. The constructor only loads the two documents; Initialize must run before the
// subsystem and device lists hold anything. Questions about subsystems, presence flags and board
// ids read those lists, while unit data, board details and MAC addresses come straight from the
// documents. Replacing a document later does not refresh lists already built.
const char* const kAvSubsystem = "HISI_AV";
// The low 48 bits, the width of a MAC address; applied after additions so that a carry out of the
// top byte is dropped.
const unsigned long long kMacMask = 0xFFFFFFFFFFFFull;

// A MAC address text of the configuration; false when missing or not a MAC address.
bool ReadMac(const Talon::CParam& configuration, const char* key, XP::CMacAddress& mac) {
  if (!configuration.KeyExists(key)) return false;
  return mac.Set(configuration[key].ToString());
}

}  // namespace

CKestrelDiscoverHardware::IpMacOverride_t CKestrelDiscoverHardware::DefaultIpMacOverride() {
  IpMacOverride_t setting;
  setting.sourceFirst = XP::CMacAddress("02:4b:45:53:01:00");
  setting.sourceLast = XP::CMacAddress("02:4b:45:53:01:7f");
  // Each source address takes two targets, so the 128 sources from 00 to 7f fill the 256 addresses
  // that start here.
  setting.targetFirst = XP::CMacAddress("02:4b:45:53:80:00");
  return setting;
}

CKestrelDiscoverHardware::CKestrelDiscoverHardware()
    : m_Log(log4cpp::Category::getInstance("kestrel.discover")), m_IpMacOverride(DefaultIpMacOverride()) {
  m_Log.info("Initialize the Discover");
  Talon::CParam discover;
  discover.DeserializeFile(SysEnv::Path(kDiscoverFile));
  // The results of both loads are not checked here. A document that failed to load has no
  // "Boards", which makes Initialize return false later.
  SetConfigFile(discover["configFile"].ToString());
  SetLookupFile(discover["lookupFile"].ToString());
}

CKestrelDiscoverHardware::~CKestrelDiscoverHardware() = default;

bool CKestrelDiscoverHardware::SetConfigFile(const std::string& path) {
  m_Log.debug("%s %s", "SetConfigFile", path.c_str());
  // Cleared first so that a failed load cannot leave the previous document's content in use.
  m_Config.Clear();
  return m_Config.DeserializeFile(SysEnv::Path(path));
}

bool CKestrelDiscoverHardware::SetLookupFile(const std::string& path) {
  m_Log.debug("%s %s", "SetLookupFile", path.c_str());
  m_Lookup.Clear();
  return m_Lookup.DeserializeFile(SysEnv::Path(path));
}

bool CKestrelDiscoverHardware::Initialize() {
  m_Log.debug("%s", "Initialize");
  // The sinks append to the member lists without clearing them, so a second call on the same
  // object would enter the subsystems and devices again.
  return BoardWalk::Run(
      m_Config, m_Lookup, m_Log,
      [this](const std::string& key, const Talon::CParam& node, uint32_t boardId, const std::string& serial) {
        SubsystemInfo info(node, serial);
        // A "Location" in the lookup node takes precedence over the slot derived from the board's
        // key. Devices have no such override and take their slot from the key.
        info.slot = node.KeyExists("Location") ? static_cast<Slot_e>(node["Location"].ToInt32(0))
                                               : SysConfigTypes::GetSlotFromString(key);
        info.boardId = boardId;
        m_Subsystems.push_back(info);
      },
      [this](const std::string& key, const std::string& name, const Talon::CParam& node, uint32_t boardId) {
        DeviceInfo_t info(name, node);
        info.slot = SysConfigTypes::GetSlotFromString(key);
        info.boardId = boardId;
        m_Devices.push_back(info);
      });
}

Talon::CParam CKestrelDiscoverHardware::GetUnitData(const std::string& key) const {
  m_Log.debug("%s", "GetUnitData");
  // An unloaded configuration answers empty without an error entry; the two checks below log one
  // because there the document exists but is incomplete.
  if (m_Config.IsNull()) return Talon::CParam();
  if (!m_Config.KeyExists(UNIT_HEADER)) {
    m_Log.error("%s: unit node missing from sysConfig file", "GetUnitData");
    return Talon::CParam();
  }
  const Talon::CParam& unit = m_Config[UNIT_HEADER];
  if (!unit.KeyExists(key)) {
    m_Log.error("%s: %s missing from unit node. Validate sysConfig file", "GetUnitData", key.c_str());
    return Talon::CParam();
  }
  return unit[key];
}

std::string CKestrelDiscoverHardware::GetUnitSerial() const {
  m_Log.debug("%s", "GetUnitSerial");
  return GetUnitData(UNIT_SERIAL).ToString();
}

std::string CKestrelDiscoverHardware::GetProductId() const {
  m_Log.debug("%s", "GetProductId");
  return GetUnitData(PRODUCT_ID).ToString();
}

Talon::CParam CKestrelDiscoverHardware::GetUndetectableOptions() const {
  m_Log.debug("%s", "GetUndetectableOptions");
  return GetUnitData(UNIT_OPTIONS);
}

std::list<CKestrelDiscoverHardware::BasicSubsystemInfo> CKestrelDiscoverHardware::GetBasicSubsystemList() const {
  m_Log.debug("%s", "GetBasicSubsystemList");
  std::list<BasicSubsystemInfo> result;
  // Keeps the order of the walk and copies the values, so the result stays valid independently of
  // this object.
  for (const SubsystemInfo& ss : m_Subsystems) {
    BasicSubsystemInfo basic;
    basic.slot = ss.slot;
    basic.description = ss.params["Description"].ToString();
    basic.boardId = ss.boardId;
    basic.serial = ss.serial;
    result.push_back(basic);
  }
  return result;
}

// Matches the description exactly and returns the first hit in walk order, or null. The pointer
// refers to an element of m_Subsystems, so it must not outlive this object.
const CKestrelDiscoverHardware::SubsystemInfo* CKestrelDiscoverHardware::FindAvSubsystem() const {
  for (const SubsystemInfo& ss : m_Subsystems)
    if (ss.params["Description"].ToString() == kAvSubsystem) return &ss;
  return nullptr;
}

void CKestrelDiscoverHardware::GetAudioCounts(unsigned& analogCount) const {
  m_Log.debug("%s", "GetAudioCounts");
  const SubsystemInfo* av = FindAvSubsystem();
  if (av != nullptr) analogCount = av->params["AudioCountAnalog"].ToUInt32(0);
}

CKestrelDiscoverHardware::Presence_e CKestrelDiscoverHardware::GetCompositePresence() const {
  m_Log.debug("%s", "GetCompositePresence");
  const SubsystemInfo* av = FindAvSubsystem();
  if (av == nullptr) return PRESENCE_NO_AV_SUBSYSTEM;
  // The flag is read with false as its fallback. Callers must compare the result with
  // PRESENCE_PRESENT rather than test it as a boolean, since PRESENCE_ABSENT is 2 and would count
  // as true.
  return av->params["CompositeAvail"].ToBool(false) ? PRESENCE_PRESENT : PRESENCE_ABSENT;
}

CKestrelDiscoverHardware::Presence_e CKestrelDiscoverHardware::GetAsiPresence() const {
  m_Log.debug("%s", "GetAsiPresence");
  const SubsystemInfo* av = FindAvSubsystem();
  if (av == nullptr) return PRESENCE_NO_AV_SUBSYSTEM;
  return av->params["AsiAvail"].ToBool(false) ? PRESENCE_PRESENT : PRESENCE_ABSENT;
}

CKestrelDiscoverHardware::Presence_e CKestrelDiscoverHardware::GetIpRxFpgaPresence() const {
  return AvFlagPresence("GetIpRxFpgaPresence", "IpRxFpgaAvail");
}

// Keeps "no A/V subsystem" apart from "subsystem there, flag not set". query only labels the log
// line; key selects the flag.
CKestrelDiscoverHardware::Presence_e CKestrelDiscoverHardware::AvFlagPresence(const char* query, const char* key) const {
  m_Log.debug("%s", query);
  const SubsystemInfo* av = FindAvSubsystem();
  if (av == nullptr) return PRESENCE_NO_AV_SUBSYSTEM;
  return av->params[key].ToBool(false) ? PRESENCE_PRESENT : PRESENCE_ABSENT;
}

CKestrelDiscoverHardware::Presence_e CKestrelDiscoverHardware::GetVsbTunerPresence() const {
  return AvFlagPresence("GetVsbTunerPresence", "VsbTunerAvail");
}

CKestrelDiscoverHardware::Presence_e CKestrelDiscoverHardware::GetHdmiInputPresence() const {
  return AvFlagPresence("GetHdmiInputPresence", "HdmiInputAvail");
}

unsigned CKestrelDiscoverHardware::GetBoardCount() const {
  // Counts the boards of the configuration, including those for which the walk found no lookup
  // entry.
  const size_t count = m_Config[BOARDS_NODE].Length();
  m_Log.debug("Getting BoardCount %zu", count);
  return static_cast<unsigned>(count);
}

Talon::CParam CKestrelDiscoverHardware::GetHwInfo() const {
  m_Log.debug("%s", "GetHwInfo");
  return m_Config[BOARDS_NODE];
}

bool CKestrelDiscoverHardware::GetHwInfoAtIndex(unsigned index, Hardware_t& hw) const {
  m_Log.debug("%s", "GetHwInfoAtIndex");
  const Talon::CParam& boards = m_Config[BOARDS_NODE];
  // An index equal to the board count is already out of range. On failure hw is left untouched.
  bool success = m_Config.KeyExists(BOARDS_NODE) && index < boards.Length();
  if (success) {
    const std::string key = boards.GetKey(index);
    const Talon::CParam& info = boards[key][BOARD_INFO];
    hw.board = info[BOARD_NAME].ToString();
    hw.rev = info[REVISION].ToString();
    hw.serial = info[BOARD_SERIAL].ToString();
    hw.bcs = info[BOARD_BCS].ToString();
    hw.assembly = info[ASSEMBLY].ToString();
    hw.pi = info[BOARD_PI].ToString();
    hw.run = info[BOARD_RUN].ToString();
    // Decided by the board's key in "Boards", not by its position: only the key "1" is the main
    // board.
    hw.location = key == "1" ? "Main Board" : "None";
    hw.spareText.clear();
    const Talon::CParam& byAssembly = m_Lookup[BOARDS_NODE][hw.board][hw.assembly];
    // Here the "*" revision is tried before the exact one, the reverse of BoardWalk::FindEntry,
    // and the PI must match in both tries. With neither present the description stays empty and
    // the call still succeeds.
    hw.description = byAssembly["*"][hw.pi]["Description"].ToString();
    if (hw.description.empty()) {
      m_Log.debug("%s hardwareboard is empty", "GetHwInfoAtIndex");
      hw.description = byAssembly[hw.rev][hw.pi]["Description"].ToString();
    }
  } else {
    m_Log.debug("Success is false");
  }
  m_Log.debug("GetHwInfoAtIndex done");
  return success;
}

std::string CKestrelDiscoverHardware::GetHwNameAtIndex(unsigned index) const {
  m_Log.debug("%s", "GetHwNameAtIndex");
  const Talon::CParam& boards = m_Config[BOARDS_NODE];
  std::string name;
  // An index out of range returns an empty name.
  if (index < boards.Length()) name = boards.At(index)[BOARD_INFO][BOARD_NAME].ToString();
  m_Log.debug("GetHwNameAtIndex done");
  return name;
}

bool CKestrelDiscoverHardware::FindBoard(const std::string& boardName) const {
  m_Log.debug("%s", "FindBoard");
  const Talon::CParam& boards = m_Config[BOARDS_NODE];
  for (size_t i = 0; i < boards.Length(); ++i) {
    const std::string key = boards.GetKey(i);
    const std::string name = boards[key][BOARD_INFO][BOARD_NAME].ToString();
    m_Log.debug("boardIndex %i", static_cast<int>(i));
    m_Log.debug("locStr %s boardname %s", key.c_str(), name.c_str());
    // Names are compared as text, so "534" does not find a board named "0534", although both give
    // the id 0x534.
    if (name == boardName) return true;
  }
  return false;
}

// Searches by subsystem description, not by board name, and returns the id of the board carrying
// the first match. A result of 0 is ambiguous: it means no match, but also a board whose name does
// not start with a non-zero hexadecimal number.
uint32_t CKestrelDiscoverHardware::GetBoardId(const std::string& description) const {
  for (const SubsystemInfo& ss : m_Subsystems)
    if (ss.params["Description"].ToString() == description) return ss.boardId;
  return 0;
}

// The result points into m_Config and must not be used after SetConfigFile. A non-null pointer
// only says that the serial matched; callers still have to check for the members they need.
const Talon::CParam* CKestrelDiscoverHardware::FindConfiguration(const std::string& serial) const {
  const Talon::CParam& boards = m_Config[BOARDS_NODE];
  for (size_t i = 0; i < boards.Length(); ++i) {
    const Talon::CParam& board = boards.At(i);
    if (board[BOARD_INFO][BOARD_SERIAL].ToString() == serial) return &board[CONFIGURATION];
  }
  return nullptr;
}

bool CKestrelDiscoverHardware::GetMacAddresses(const std::string& serial, XP::CMacAddress& mac1,
                                               XP::CMacAddress& mac2) const {
  const Talon::CParam* configuration = FindConfiguration(serial);
  if (configuration == nullptr) return false;
  // The member count alone decides which names are read.
  XP::CMacAddress first(mac1), second(mac2);
  // Two members must be MAC1 and MAC2, and a single one must be MAC; other counts fail even if
  // valid addresses are among them. With a single MAC, second still holds the caller's mac2, which
  // is therefore written back unchanged.
  switch (configuration->Length()) {
    case 2:
      if (!ReadMac(*configuration, MAC1, first) || !ReadMac(*configuration, MAC2, second)) return false;
      break;
    case 1:
      if (!ReadMac(*configuration, MAC, first)) return false;
      break;
    default:
      return false;
  }
  mac1 = first;
  mac2 = second;
  return true;
}

bool CKestrelDiscoverHardware::GetControlPortMacAddress(const std::string& serial, XP::CMacAddress& mac) const {
  const Talon::CParam* configuration = FindConfiguration(serial);
  if (configuration == nullptr) return false;
  XP::CMacAddress working;
  // Starts from the caller's value: with a single MAC, a non-zero address passed in is kept, and
  // only a zero one is replaced by an address derived from the board's.
  XP::CMacAddress result(mac);
  // Goes by member names rather than by count, unlike GetMacAddresses, so additional members do no
  // harm. MAC takes precedence over the MAC1 and MAC2 pair.
  if (configuration->KeyExists(MAC)) {
    if (!ReadMac(*configuration, MAC, working)) return false;
  } else if (configuration->KeyExists(MAC1) && configuration->KeyExists(MAC2)) {
    // MAC2 is the control port's address. MAC1 must be readable too, because it is the base for
    // deriving one when MAC2 is all zero.
    if (!ReadMac(*configuration, MAC1, working) || !ReadMac(*configuration, MAC2, result)) return false;
  } else {
    return false;
  }
  if (result.ToUInt64() == 0) OverrideControlPortMacAddress(working, result);
  mac = result;
  return true;
}

void CKestrelDiscoverHardware::OverrideControlPortMacAddress(const XP::CMacAddress& base, XP::CMacAddress& mac) const {
  // Adding 0x10000 raises the fourth byte by one and keeps the last two: a base ending in 01:00:05
  // gives an address ending in 02:00:05.
  mac = XP::CMacAddress((base.ToUInt64() + 0x10000ull) & kMacMask);
}

// Only mac1 decides: outside the source range both addresses stay as they are, inside it both are
// replaced and the old mac2 is not looked at. Both ends of the range are included.
void CKestrelDiscoverHardware::OverrideIpMacAddresses(XP::CMacAddress& mac1, XP::CMacAddress& mac2) const {
  const unsigned long long value = mac1.ToUInt64();
  const unsigned long long first = m_IpMacOverride.sourceFirst.ToUInt64();
  if (value < first || value > m_IpMacOverride.sourceLast.ToUInt64()) return;
  // Doubling the offset gives each source its own pair. With the default setting, a source ending
  // in 01:03 has offset 3 and yields addresses ending in 80:06 and 80:07; the last source, offset
  // 127, yields 80:fe and 80:ff.
  const unsigned long long target = (m_IpMacOverride.targetFirst.ToUInt64() + 2 * (value - first)) & kMacMask;
  mac1 = XP::CMacAddress(target);
  mac2 = XP::CMacAddress((target + 1) & kMacMask);
}

std::list<CKestrelDiscoverHardware::DeviceInfo_t> CKestrelDiscoverHardware::GetDeviceList() const {
  // Returns a copy in walk order; changing it does not affect the stored devices.
  return m_Devices;
}
