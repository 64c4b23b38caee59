// SystemResources: built in member order; nothing here stops the program. A missing or
// bad configuration file leaves the reader answering its empty defaults, and an
// unreachable serial hub shows only when the panel library uses the socket.
#include "SystemResources.h"

#include <log4cpp/Category.hh>

#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"
#include "FpgaMemAdapter.h"
#include "ISystemBootAdapter.h"
#include "VmxSystemConfig.h"
#include "sysenv/SysPath.h"
#include "talon/CParam.h"
#include "talon/TalonPaths.h"

SystemResources::SystemResources()
    : m_ConfigParam(),
      m_Config(),
      m_IpMem(),
      m_BootstrapStatusOffset(kBootstrapStatusOffset),
      m_Logger(log4cpp::Category::getInstance("vmx7400.SystemResources")) {
  CreateConfigParam();
  m_Config = std::make_shared<VmxSystemConfig>(*m_ConfigParam);
  m_IpMem = std::make_shared<FpgaMemAdapter>(FpgaMemAdapter::TYPE_0);
  m_FpHardware = std::make_shared<XP::CStreamSocket>(XP::CLocalSocketAddress(SysEnv::Path(kFpSocket)));
  m_SystemBootAdapter.reset();
}

SystemResources::~SystemResources() {
  // Reverse order of construction; the parameter goes last.
  m_SystemBootAdapter.reset();
  m_FpHardware.reset();
  m_IpMem.reset();
  m_Config.reset();
  m_ConfigParam.reset();
}

void SystemResources::CreateConfigParam() {
  m_ConfigParam = std::make_shared<Talon::CParam>();
  // Not examined: the reader answers every missing member with its empty defaults.
  m_ConfigParam->DeserializeFile(SysEnv::Path(Talon::SYSTEM_CONFIG_FILE.Str()));
}
