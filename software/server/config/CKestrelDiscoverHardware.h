// The main server's discovery of what the unit carries: boards, the FPGA-attached
// subsystems and devices on them, their MAC addresses and the unit data. The names of
// the system configuration and the board lookup file come from the discovery file of the
// software image; every path (also those read from files) resolves under the path root.
//
// Readers never stop the program on bad or missing data: they log and answer empty.
// Threads: built and walked on the server's start-up thread, read-only afterwards; no lock.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <log4cpp/Category.hh>

#include "CMacAddress.h"
#include "SysConfigTypes.h"
#include "talon/CParam.h"

class CKestrelDiscoverHardware {
 public:
  typedef SysConfigTypes::Slot_e Slot_e;

  // The discovery file: "configFile", "lookupFile" and "baseFeaturesFile".
  static constexpr const char* kDiscoverFile = "/usr/share/subsystems/discoverfiles.json";

  // Presence of an A/V subsystem function.
  enum Presence_e { PRESENCE_NO_AV_SUBSYSTEM = 0, PRESENCE_PRESENT = 1, PRESENCE_ABSENT = 2 };

  struct BasicSubsystemInfo {
    Slot_e slot = SysConfigTypes::SLOT_NONE;
    std::string description;
    uint32_t boardId = 0;
    std::string serial;
  };

  struct SubsystemInfo {
    explicit SubsystemInfo(const Talon::CParam& node, const std::string& boardSerial = std::string())
        : params(node), serial(boardSerial) {}
    Slot_e slot = SysConfigTypes::SLOT_NONE;
    Talon::CParam params;
    uint32_t boardId = 0;
    std::string serial;
  };

  struct DeviceInfo_t {
    DeviceInfo_t(const std::string& deviceName, const Talon::CParam& node) : name(deviceName), params(node) {}
    Slot_e slot = SysConfigTypes::SLOT_NONE;
    std::string name;
    Talon::CParam params;
    uint32_t boardId = 0;
  };

  struct Hardware_t {
    std::string board;
    std::string description;
    std::string rev;
    std::string serial;
    std::string location;   // "Main Board" or "None"
    std::string spareText;  // always empty
    std::string assembly;
    std::string pi;
    std::string run;
    std::string bcs;
  };

  // The IP-port MAC replacement (ipMacOverride): source addresses sourceFirst..sourceLast
  // map to pairs of addresses from targetFirst on.
  struct IpMacOverride_t {
    XP::CMacAddress sourceFirst;
    XP::CMacAddress sourceLast;
    XP::CMacAddress targetFirst;
  };
  // The delivered setting: 128 source addresses onto 256 target addresses.
  static IpMacOverride_t DefaultIpMacOverride();

  CKestrelDiscoverHardware();
  virtual ~CKestrelDiscoverHardware();
  CKestrelDiscoverHardware(const CKestrelDiscoverHardware&) = delete;
  CKestrelDiscoverHardware& operator=(const CKestrelDiscoverHardware&) = delete;

  // Load the document from path (resolved under the path root); false when it failed, in
  // which case the document is left unloaded.
  bool SetConfigFile(const std::string& path);
  bool SetLookupFile(const std::string& path);

  // The board walk; true when both documents have "Boards".
  bool Initialize();

  std::string GetUnitSerial() const;
  std::string GetProductId() const;
  Talon::CParam GetUndetectableOptions() const;
  Talon::CParam GetUnitData(const std::string& key) const;

  std::list<BasicSubsystemInfo> GetBasicSubsystemList() const;
  // The first "HISI_AV" subsystem's analog audio count; unchanged without one.
  void GetAudioCounts(unsigned& analogCount) const;
  Presence_e GetCompositePresence() const;
  Presence_e GetAsiPresence() const;
  // The 8VSB/QAM tuner ("VsbTunerAvail") and the HDMI input ("HdmiInputAvail").
  Presence_e GetVsbTunerPresence() const;
  Presence_e GetHdmiInputPresence() const;
  // Whether the FPGA receives MPEG over IP ("IpRxFpgaAvail"): the input selection then
  // builds the FPGA's receiver in place of the software one.
  Presence_e GetIpRxFpgaPresence() const;

  unsigned GetBoardCount() const;
  Talon::CParam GetHwInfo() const;
  bool GetHwInfoAtIndex(unsigned index, Hardware_t& hw) const;
  std::string GetHwNameAtIndex(unsigned index) const;
  bool FindBoard(const std::string& boardName) const;
  uint32_t GetBoardId(const std::string& description) const;

  // MAC addresses of the board with that serial. False, with the outputs unchanged, when
  // there is no such board or a MAC it needs is missing or not a MAC address.
  bool GetMacAddresses(const std::string& serial, XP::CMacAddress& mac1, XP::CMacAddress& mac2) const;
  bool GetControlPortMacAddress(const std::string& serial, XP::CMacAddress& mac) const;
  void OverrideControlPortMacAddress(const XP::CMacAddress& base, XP::CMacAddress& mac) const;
  void OverrideIpMacAddresses(XP::CMacAddress& mac1, XP::CMacAddress& mac2) const;
  void SetIpMacOverride(const IpMacOverride_t& setting) { m_IpMacOverride = setting; }

  std::list<DeviceInfo_t> GetDeviceList() const;

 protected:
  log4cpp::Category& m_Log;

 private:
  // The "Configuration" node of the first board whose serial matches, or null.
  const Talon::CParam* FindConfiguration(const std::string& serial) const;
  const SubsystemInfo* FindAvSubsystem() const;
  // The first "HISI_AV" subsystem's flag key as a presence (query names the caller in the log).
  Presence_e AvFlagPresence(const char* query, const char* key) const;

  Talon::CParam m_Config;
  Talon::CParam m_Lookup;
  std::list<SubsystemInfo> m_Subsystems;
  std::list<DeviceInfo_t> m_Devices;
  IpMacOverride_t m_IpMacOverride;
};
