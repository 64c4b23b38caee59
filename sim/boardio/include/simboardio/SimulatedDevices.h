// The simulated board's device mapping: FPGA register device, memory windows, I2C and GPIO
// answered by the device models of sim/board (the FPGA window, the stream input's capture
// block and PID monitor, the Ethernet controllers' MDIO, the I2C chips, the sysfs pins).
// A program gets it from the simulated board's module (sim/module); a test that links
// sim_boardio_linked has it installed in the hardware library before main.
// Threads: the mapping's objects are safe from any thread.
#pragma once

#include "BoardIo.h"

namespace SimBoardIo {

// The process's one simulated mapping.
BoardIo::IDeviceMapping& Mapping();

}  // namespace SimBoardIo
