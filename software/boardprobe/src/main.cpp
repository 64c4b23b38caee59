// boardprobe: the board EEPROM and the system configuration file (see BoardProbe.h).
#include <iostream>

#include <log4cpp/Category.hh>

#include "BoardProbe.h"
#include "ToolLog.h"

int main(int argc, char** argv) {
  ToolLog::Configure("boardprobe");
  const int status = BoardProbe::Tool(std::cout, std::cerr).Run(argc, argv);
  std::cout.flush();
  log4cpp::Category::shutdown();
  return status;
}
