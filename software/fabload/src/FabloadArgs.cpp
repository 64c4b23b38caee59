// fabload's command line and run (see FabloadArgs.h).
#include "FabloadArgs.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "CSSUpdater.h"
#include "sysenv/SysPath.h"

namespace Fabload {

namespace {

// Turns the command line into a subsystem description and starts the run. ParseArgs returns an
// exit status to stop with, or -1 to go on. Bad option values only set args.invalid, so several
// can be reported before Run gives up. The options -L, -d, -t, -f and -s set args.single, which
// makes Run choose Update over UpdateAll. Parsing relies on getopt's global variables and so
// belongs on one thread.
const char kShortOptions[] = ":hc:l:vTL:d:t:f:s:i:";
// With a null flag pointer, getopt_long returns the letter in the last column, so long and short
// forms share one case. The all-zero entry ends the table.
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"config", required_argument, nullptr, 'c'},
    {"lookup", required_argument, nullptr, 'l'},
    {"verbose", no_argument, nullptr, 'v'},
    {"test", no_argument, nullptr, 'T'},
    {"location", required_argument, nullptr, 'L'},
    {"description", required_argument, nullptr, 'd'},
    {"type", required_argument, nullptr, 't'},
    {"firmware", required_argument, nullptr, 'f'},
    {"software", required_argument, nullptr, 's'},
    {"id", required_argument, nullptr, 'i'},
    {nullptr, 0, nullptr, 0},
};

// A regular file that opens for reading. The test open does not block: a FIFO or a device
// would wait there for a writer or for the hardware.
bool Readable(const std::string& path) {
  // Resolved the same way as in CSpiVixsSw::SetBinFile, so the check and the later load look at
  // the same path.
  const std::string resolved = SysEnv::Path(path);
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Records the problem without stopping the parse.
void Invalid(FabloadArgs& args, const char* message) {
  std::fprintf(stderr, "%s\n", message);
  args.invalid = true;
}

}  // namespace

void Usage() {
  static const char* const kLines[] = {
      "Usage: fabload [OPTIONS]",
      "  -h --help",
      "  -c --config /path/to/subsyscfg.json",
      "  -l --lookup /path/to/lookup.json",
      "  -v --verbose",
      "  -T",
      "     datecode scratchpad test",
      "Options to program a single subsystem:",
      "  -L --location LOCATION",
      "     valid locations is 1",
      "       1: Main Board Vixs Subsystem",
      "  -d --description DESCRIPTION",
      "  -t --type TYPE",
      "     \"spivixsSw\" binFile only",
      "  -f --firmware /path/to/file.bit",
      "  -s --software /path/to/file.bin",
      "  -i --id BOARD_ID (in hex without 0x, 0 is invalid)",
  };
  for (const char* line : kLines) std::printf("%s\n", line);
  std::fflush(stdout);
}

// Skips leading white space and reads hex digits up to the first other character: "1f" gives 1 *
// 16 + 15 = 31. "0x1f" stops at the x and gives 0, which the caller refuses, as it does empty
// text.
uint32_t ParseBoardId(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // 64 bits wide so that one more digit on the largest accepted value, 0xFFFFFFFF * 16 + 15, still
  // fits and the range check sees it.
  uint64_t value = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (value > 0xFFFFFFFFull) return 0;  // beyond 32 bits: invalid, never wrapped
  }
  return static_cast<uint32_t>(value);
}

int ParseArgs(int argc, char** argv, FabloadArgs& args) {
  // Silences getopt's own messages, since the cases below print theirs.
  opterr = 0;
  // Starts the scan at the first argument, whatever an earlier parse left in optind.
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    // optarg is null for options that take no argument, and a string cannot be built from null.
    const std::string value = optarg ? optarg : "";
    switch (c) {
      // Help ends the parse at once with status 0, even if an earlier option was invalid.
      case 'h':
        Usage();
        return 0;
      case 'c':
      case 'l':
      case 'T':
        break;  // accepted; the fixed files are always used
      case 'v':
        args.verbose = true;
        break;
      case 'L':
        args.single = true;
        args.info.location = VmxSysConfigTypes::GetLocationFromString(value);
        if (args.info.location == VmxSysConfigTypes::LOCATION_UNKNOWN) Invalid(args, "Invalid loc string argument for -L");
        break;
      case 'd':
        args.single = true;
        args.info.description = value;
        break;
      case 't':
        args.single = true;
        args.info.type = VmxSysConfigTypes::GetProgramTypeFromString(value);
        if (args.info.type == VmxSysConfigTypes::PROGRAM_TYPE_NONE) Invalid(args, "Invalid type string argument for -t");
        break;
      case 'f':
        args.single = true;
        args.info.bitFile = value;
        if (!Readable(value)) Invalid(args, "Invalid file path argument for -f");
        break;
      case 's':
        args.single = true;
        args.info.binFile = value;
        if (!Readable(value)) Invalid(args, "Invalid file path argument for -s");
        break;
      case 'i':
        args.info.boardId = ParseBoardId(value);
        if (args.info.boardId == 0) Invalid(args, "Invalid boardId argument for -i");
        break;
      // The colon at the start of kShortOptions makes getopt_long report a missing argument this
      // way instead of as an unknown option.
      case ':':
        std::fprintf(stderr, "Option -%c requires argument. Try fabload --help\n", optopt);
        return 1;
      default:
        // optopt holds the letter of an unknown short option. It is 0 for an unknown long one,
        // which therefore gets the numeric message.
        if (optopt > 0 && optopt < 0x80 && std::isprint(optopt))
          std::fprintf(stderr, "Unknown option '-%c'. Try fabload --help\n", optopt);
        else
          std::fprintf(stderr, "Unknown option character (value=0x%x). Try fabload --help\n",
                       static_cast<unsigned>(optopt));
        return 1;
    }
  }
  // GNU getopt_long moves plain words behind the options, so words given between options are
  // collected here too.
  for (int i = optind; i < argc; ++i) args.extra.push_back(argv[i]);
  return -1;
}

int Run(int argc, char** argv) {
  FabloadArgs args;
  const int status = ParseArgs(argc, argv, args);
  if (status >= 0) return status;
  // Stray words only cause a warning, unlike invalid option values.
  if (!args.extra.empty()) {
    std::string words;
    for (const std::string& w : args.extra) words += w + " ";
    std::fprintf(stderr, "Unknown extra arguments: %s - will attempt to run anyway\n", words.c_str());
  }
  if (args.invalid) {
    std::fprintf(stderr, "One or more arguments invalid...exiting.\n");
    Usage();
    return 255;
  }
  // Made only once the arguments are accepted, because construction already maps the DDR window
  // and opens the register device.
  CSSUpdater updater;
  updater.EnableVerboseLogging(args.verbose);
  // Start-up scripts call the tool: a failed update shows in its messages and in FPGA
  // register 0x110, not in the exit status.
  if (args.single)
    updater.Update(args.info);
  else
    updater.UpdateAll();
  return 0;
}

}  // namespace Fabload
