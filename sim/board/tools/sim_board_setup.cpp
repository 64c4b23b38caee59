// sim_board_setup: lays out the simulated unit's device nodes, sysfs entries and board
// file under KESTREL_ROOT (see simboard/Layout.h).
//   sim_board_setup [--rtc bm8563|ds1338|both|none] [--clock si5338|sit95141|both|none]
//                   [--phy 88e1510|yt8521|none] [--hdmirx it6801|none] [--demod mxl692|none]
//                   [--splitter it6663|none]
#include "simboard/Layout.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <string>

// Builds a LayoutOptions from the command line, then hands it to SimBoard::CreateLayout, which
// does all the work and reports back through an error string. Device names are passed on as typed.
// Exit status is 2 for a bad command line or an unset root, 1 when the layout fails and 0 when it
// is made.
int main(int argc, char** argv) {
  SimBoard::LayoutOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The test for a following word comes first, so a switch standing last without its value falls
    // through to the usage text.
    if (i + 1 < argc && arg == "--rtc")
      options.rtc = argv[++i];
    else if (i + 1 < argc && arg == "--clock")
      options.clock = argv[++i];
    else if (i + 1 < argc && arg == "--phy")
      options.phy = argv[++i];
    else if (i + 1 < argc && arg == "--hdmirx")
      options.hdmirx = argv[++i];
    else if (i + 1 < argc && arg == "--demod")
      options.demod = argv[++i];
    else if (i + 1 < argc && arg == "--splitter")
      options.splitter = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--rtc bm8563|ds1338|both|none] [--clock si5338|sit95141|both|none] "
                   "[--phy 88e1510|yt8521|none] [--hdmirx it6801|none] [--demod mxl692|none] "
                   "[--splitter it6663|none]\n",
                   argv[0]);
      return 2;
    }
  }
  // Checked before CreateLayout, so nothing is laid out without a root.
  if (SysEnv::Root().empty()) {
    std::fprintf(stderr, "%s: set %s to the simulated unit's root\n", argv[0], SysEnv::kRootVariable);
    return 2;
  }
  std::string error;
  if (!SimBoard::CreateLayout(options, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  return 0;
}
