// Linked into a test program, the simulated mapping is the hardware library's from the
// start, as the module makes it in a program that loads it.
#include "simboardio/SimulatedDevices.h"

namespace {

const bool installed = [] {
  BoardIo::SetSimulatedMapping(&SimBoardIo::Mapping());
  return true;
}();

}  // namespace
