// Choice of the device mapping from the environment.
#include "BoardIo.h"

#include <atomic>

#include <log4cpp/Category.hh>

#include "sysenv/SysPath.h"

namespace BoardIo {

namespace {

// Hands out the device objects of whichever mapping applies at the moment of the call. Mapping()
// decides anew each time, so an object made before SetSimulatedMapping() stays on the system
// mapping.
std::atomic<IDeviceMapping*>& Simulated() {
  static std::atomic<IDeviceMapping*> mapping{nullptr};
  return mapping;
}

IDeviceMapping& Mapping() {
  if (!SysEnv::IsSimulated()) return SystemMapping();
  IDeviceMapping* simulated = Simulated().load();
  if (simulated) return *simulated;
  // The exchange lets one caller through, so the error is logged once per process even when
  // several threads arrive together.
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    log4cpp::Category::getInstance("kestrel.boardio")
        .error("simulated board selected but its module is not loaded: devices are the system's, under the path root");
  return SystemMapping();
}

}  // namespace

void SetSimulatedMapping(IDeviceMapping* mapping) { Simulated().store(mapping); }

std::unique_ptr<IFpgaDevice> NewFpgaDevice() { return Mapping().NewFpgaDevice(); }

std::unique_ptr<IMemWindow> NewMemWindow() { return Mapping().NewMemWindow(); }

std::unique_ptr<ICcDevice> NewCcDevice() { return Mapping().NewCcDevice(); }

II2cDevice& I2c() { return Mapping().I2c(); }

IGpioFiles& Gpio() { return Mapping().Gpio(); }

}  // namespace BoardIo
