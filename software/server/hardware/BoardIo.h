// Where the board classes meet the hardware: each class does its own work (locks,
// retries, messages, frame layouts, request codes) and reaches the device through one
// narrow seam just above the system calls and i2c-tools functions. The mapping is chosen
// when the object is made: the simulated board's device models when the environment
// selects the simulated board (SysEnv::IsSimulated(), KESTREL_SIMULATED=1), the system
// otherwise. Nothing else of the classes differs between the two.
#pragma once

#include "IFpgaDevice.h"
#include "IGpioFiles.h"
#include "II2cDevice.h"
#include "IMemWindow.h"

#include <memory>

namespace BoardIo {

std::unique_ptr<IFpgaDevice> NewFpgaDevice();
std::unique_ptr<IMemWindow> NewMemWindow();
// Process-wide: I2C descriptors are shared between the I2C classes.
II2cDevice& I2c();
IGpioFiles& Gpio();

// The two mappings, for the selection above.
std::unique_ptr<IFpgaDevice> NewSystemFpgaDevice();
std::unique_ptr<IMemWindow> NewSystemMemWindow();
II2cDevice& SystemI2c();
IGpioFiles& SystemGpio();
std::unique_ptr<IFpgaDevice> NewSimulatedFpgaDevice();
std::unique_ptr<IMemWindow> NewSimulatedMemWindow();
II2cDevice& SimulatedI2c();
IGpioFiles& SimulatedGpio();

}  // namespace BoardIo
