// fabload's command line: options through getopt_long, which itself prints nothing.
// Invalid values are reported and collected; parse errors and -h end the program at once.
#pragma once

#include <string>
#include <vector>

#include "ProgSubsystemInfo.h"

struct FabloadArgs {
  bool verbose = false;
  bool single = false;   // -L, -d, -t, -f or -s given, valid or not
  bool invalid = false;  // some value was refused
  ProgSubsystemInfo_t info;
  std::vector<std::string> extra;  // words that are no options
};

namespace Fabload {

// -1 when the run goes on, else the exit status to end with (after -h or a parse error).
int ParseArgs(int argc, char** argv, FabloadArgs& args);
void Usage();
// The board id option: the leading hexadecimal number of text; 0 when there is none or
// it does not fit 32 bits.
uint32_t ParseBoardId(const std::string& text);
// The whole program.
int Run(int argc, char** argv);

}  // namespace Fabload
