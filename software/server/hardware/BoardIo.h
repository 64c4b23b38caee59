// Where the board classes meet the hardware: each class does its own work (locks,
// retries, messages, frame layouts, request codes) and reaches the device through one
// narrow seam just above the system calls and i2c-tools functions. The mapping is chosen
// when the object is made: the system's on the unit, the simulated board's when the
// environment selects the simulated board (SysEnv::IsSimulated(), KESTREL_SIMULATED=1).
// Nothing else of the classes differs between the two.
//
// The simulated board's mapping is not part of this library: the simulated board's module
// installs it (SetSimulatedMapping) when a program loads it at start-up. Until then a
// program on the simulated board gets the system mapping, whose paths lie under the
// path root, and one error line.
// Threads: the mapping is installed before the program's other threads start.
#pragma once

#include "ICcDevice.h"
#include "IFpgaDevice.h"
#include "IGpioFiles.h"
#include "II2cDevice.h"
#include "IMemWindow.h"

#include <memory>

namespace BoardIo {

std::unique_ptr<IFpgaDevice> NewFpgaDevice();
std::unique_ptr<IMemWindow> NewMemWindow();
std::unique_ptr<ICcDevice> NewCcDevice();
// Process-wide: I2C descriptors are shared between the I2C classes.
II2cDevice& I2c();
IGpioFiles& Gpio();

// One device mapping.
class IDeviceMapping {
 public:
  virtual ~IDeviceMapping() = default;
  virtual std::unique_ptr<IFpgaDevice> NewFpgaDevice() = 0;
  virtual std::unique_ptr<IMemWindow> NewMemWindow() = 0;
  virtual II2cDevice& I2c() = 0;
  virtual IGpioFiles& Gpio() = 0;
  // The caption driver; a mapping without a model of it gives the system's.
  virtual std::unique_ptr<ICcDevice> NewCcDevice();
};

// The unit's mapping: system calls and i2c-tools.
IDeviceMapping& SystemMapping();
// Installs the simulated board's mapping (null removes it); it must outlive its use.
void SetSimulatedMapping(IDeviceMapping* mapping);

}  // namespace BoardIo
