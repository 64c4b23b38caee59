// fabload: programs the software of the FPGA-attached subsystems (see CSSUpdater.h and
// FabloadArgs.h). Exit status 0 after an update attempt or -h, 1 for a parse error, 255
// for an invalid value.
#include <cstdio>

#include <log4cpp/Category.hh>

#include "FabloadArgs.h"
#include "SimulatedBoard.h"
#include "ToolLog.h"

int main(int argc, char** argv) {
  ToolLog::Configure("fabload");
  SimulatedBoard::Load();  // on the simulated board only: its device models
  const int status = Fabload::Run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  log4cpp::Category::shutdown();
  return status;
}
