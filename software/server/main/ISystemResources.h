// ISystemResources: the resources of the board that exist before the server, as the
// server sees them. Every getter answers a copy of a shared pointer, so the caller shares
// ownership with the object behind the interface.
// Threads: read-only after construction; any thread.
#pragma once

#include <cstdint>
#include <memory>

class IMemAdapter;
class ISystemBootAdapter;
class VmxSystemConfig;
namespace Talon {
class CParam;
}
namespace XP {
class CStreamSocket;
}

class ISystemResources {
 public:
  virtual ~ISystemResources() {}

  virtual std::shared_ptr<Talon::CParam> GetConfigParam() = 0;
  virtual std::shared_ptr<VmxSystemConfig> GetConfig() = 0;
  virtual std::shared_ptr<IMemAdapter> GetIpMem() = 0;
  virtual uint32_t GetBootstrapStatusOffset() = 0;
  virtual std::shared_ptr<XP::CStreamSocket> GetFpHardware() = 0;
  // Null in this program: callers must accept that.
  virtual std::shared_ptr<ISystemBootAdapter> GetSystemBootAdapter() = 0;
};
