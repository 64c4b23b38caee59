// fabload's run (see CSSUpdater.h).
#include "CSSUpdater.h"

#include <cstdio>

#include "CSSInfoFiller.h"
#include "CSSProgrammer.h"
#include "CVmxSubsystemCreator.h"
#include "sysenv/SysPath.h"
#include "talon/TalonPaths.h"

namespace {

// Carries a run from the configuration to the written subsystem. Construction reads the
// configuration and maps the DDR window; UpdateAll and Update then initialise m_Config, build the
// program list, make loaders and hand them to CSSProgrammer. The loaders borrow m_Ddr and
// m_Registers, so they must not outlive this object. Failures before the programming stage write 0
// to the load register. A true result means that stage was reached, not that an image was
// verified.
const unsigned int kLoadRegister = 0x110;

void Say(const char* line) { std::fprintf(stderr, "%s\n", line); }

}  // namespace

Talon::CParam CSSUpdater::ReadSystemConfig() {
  Talon::CParam config;
  config.DeserializeFile(SysEnv::Path(SYSTEM_CONFIG_FILE));  // missing: empty, refused by Initialize
  return config;
}

// m_SystemConfig is declared before m_Config and so is already read when m_Config is built over
// it. Keep that order in the header.
CSSUpdater::CSSUpdater()
    : m_SystemConfig(ReadSystemConfig()), m_Config(m_SystemConfig), m_Registers(FpgaMemAdapter::TYPE_0),
      m_Verbose(false) {
  m_Ddr.Initialize(kDdrBase, kDdrSize);
}

// Writes 0 to the register in which a loader's Initialize writes 1.
void CSSUpdater::Failed() {
  Say("Failed to load subsystem program");
  m_Registers.Write(kLoadRegister, 0);
}

bool CSSUpdater::UpdateAll() {
  if (!m_Config.Initialize()) {
    Say("Config file Initialize failed, Failed to load subsystem");
    Failed();
    return false;
  }
  Say("Config file Initialize success");
  std::list<ProgSubsystemInfo_t> infos = GetProgSsInfoList();
  if (infos.empty()) {
    Say("ssInfoList is empty, Failed to load subsystem");
    Failed();
    return false;
  }
  // Entries without a loader are already gone from this list. If none is left, both programmer
  // stages do nothing and the result is still true.
  std::list<Subsystem_t> subsystems = GetSubsystems(infos);
  Say("Detected Subsystems. Starting Program stages.");
  CSSProgrammer programmer(m_Verbose);
  programmer.Initialize(subsystems);
  programmer.Program(subsystems);
  return true;
}

bool CSSUpdater::Update(const ProgSubsystemInfo_t& given) {
  if (!m_Config.Initialize()) {
    Say("Config file Initialize failed, Failed to load subsystem");
    Failed();
    return false;
  }
  Say("Config file Initialize success");
  const std::list<ProgSubsystemInfo_t> infos = GetProgSsInfoList();
  // A copy, because FillInfo completes its argument in place.
  ProgSubsystemInfo_t info = given;
  if (!CSSInfoFiller::FillInfo(infos, info)) {
    Say("FillInfo failed, Failed to load subsystem");
    Failed();
    return false;
  }
  Say("FillInfo success");
  std::list<Subsystem_t> one;
  Subsystem_t subsystem = GetSubsystem(info);
  if (subsystem.subsystem.GetRawPtr()) one.push_back(subsystem);
  CSSProgrammer programmer(m_Verbose);
  programmer.Initialize(one);
  programmer.Program(one);
  return true;
}

std::list<ProgSubsystemInfo_t> CSSUpdater::GetProgSsInfoList() {
  std::list<ProgSubsystemInfo_t> infos;
  for (const VmxSystemConfig::BasicSubsystemInfo_t& basic : m_Config.GetBasicSubsystemList()) {
    ProgSubsystemInfo_t info;
    info.location = basic.location;
    info.description = basic.description;
    info.boardId = basic.boardId;
    // An entry enters the list even if no loader can be made for its type. GetSubsystems drops it
    // later with a message, while Update can still match it and use a type or path from the
    // command line.
    m_Config.GetSsProgramTypeAndPaths(basic.description, info.type, info.bitFile, info.binFile);
    infos.push_back(info);
  }
  return infos;
}

Subsystem_t CSSUpdater::GetSubsystem(const ProgSubsystemInfo_t& info) {
  Subsystem_t result;
  // The creator may go away at the end of this method: the loader it makes refers to m_Registers
  // directly.
  CVmxSubsystemCreator creator(m_Registers);
  // No slot has program registers or a progress reporter in this system.
  result.subsystem = XP::CSharedPtr<ISubsystem>(
      creator.CreateSubsystem(info.type, info.bitFile, info.binFile, info.enhancedData,
                              VmxRegisters::GetRegisters(info.location), &m_Ddr, nullptr, info.boardId));
  result.location = info.location;
  result.description = info.description;
  if (!result.subsystem.GetRawPtr())
    std::fprintf(stderr, "Failed to create subsystem at slot %s\n",
                 VmxSysConfigTypes::GetLocationString(info.location).c_str());
  return result;
}

std::list<Subsystem_t> CSSUpdater::GetSubsystems(const std::list<ProgSubsystemInfo_t>& infos) {
  std::list<Subsystem_t> subsystems;
  for (const ProgSubsystemInfo_t& info : infos) {
    Subsystem_t s = GetSubsystem(info);
    if (s.subsystem.GetRawPtr()) subsystems.push_back(s);
  }
  return subsystems;
}
