// regpeek: one FPGA word read or written by hand (see RegPeek.h). Exit status 0 when done,
// 1 for an argument that is no number, 255 when the device cannot be opened.
#include <cstdio>

#include <log4cpp/Category.hh>

#include "RegPeek.h"
#include "SimulatedBoard.h"
#include "ToolLog.h"

int main(int argc, char** argv) {
  ToolLog::Configure("regpeek");
  SimulatedBoard::Load();  // on the simulated board only: its device models
  const int status = RegPeek::Run(argc, argv);
  std::fflush(stdout);
  log4cpp::Category::shutdown();
  return status;
}
