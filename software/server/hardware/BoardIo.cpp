// Choice of the device mapping from the environment.
#include "BoardIo.h"

#include "sysenv/SysPath.h"

namespace BoardIo {

std::unique_ptr<IFpgaDevice> NewFpgaDevice() {
  return SysEnv::IsSimulated() ? NewSimulatedFpgaDevice() : NewSystemFpgaDevice();
}

std::unique_ptr<IMemWindow> NewMemWindow() {
  return SysEnv::IsSimulated() ? NewSimulatedMemWindow() : NewSystemMemWindow();
}

II2cDevice& I2c() { return SysEnv::IsSimulated() ? SimulatedI2c() : SystemI2c(); }

IGpioFiles& Gpio() { return SysEnv::IsSimulated() ? SimulatedGpio() : SystemGpio(); }

}  // namespace BoardIo
