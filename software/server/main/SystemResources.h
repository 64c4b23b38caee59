// SystemResources: the one holder of the board's resources that exist before the server:
// the parsed system-configuration file and its reader, the FPGA register window, the
// bootstrap status offset, the socket to the serial hub's front-panel port and the (absent)
// boot adapter. Built by main before the server and destroyed after it.
// Threads: built on the main thread; nothing changes afterwards, so no lock.
#pragma once

#include "ISystemResources.h"

namespace log4cpp {
class Category;
}

class SystemResources : public ISystemResources {
 public:
  static constexpr uint32_t kBootstrapStatusOffset = 0x40020;
  static constexpr const char* kFpSocket = "/var/run/serialmux.ttyPS1.socket";

  SystemResources();
  ~SystemResources() override;
  SystemResources(const SystemResources&) = delete;
  SystemResources& operator=(const SystemResources&) = delete;

  std::shared_ptr<Talon::CParam> GetConfigParam() override { return m_ConfigParam; }
  std::shared_ptr<VmxSystemConfig> GetConfig() override { return m_Config; }
  std::shared_ptr<IMemAdapter> GetIpMem() override { return m_IpMem; }
  uint32_t GetBootstrapStatusOffset() override { return m_BootstrapStatusOffset; }
  std::shared_ptr<XP::CStreamSocket> GetFpHardware() override { return m_FpHardware; }
  std::shared_ptr<ISystemBootAdapter> GetSystemBootAdapter() override { return m_SystemBootAdapter; }

 private:
  void CreateConfigParam();

  // The reader keeps a reference to the parameter: built first, released last.
  std::shared_ptr<Talon::CParam> m_ConfigParam;
  std::shared_ptr<VmxSystemConfig> m_Config;
  std::shared_ptr<IMemAdapter> m_IpMem;
  uint32_t m_BootstrapStatusOffset;
  log4cpp::Category& m_Logger;
  std::shared_ptr<XP::CStreamSocket> m_FpHardware;
  std::shared_ptr<ISystemBootAdapter> m_SystemBootAdapter;
};
