// srtbridge's settings and its command line: the program-wide settings with their initial
// values, the option table (options and values in pairs), the address rule and the start
// checks. Parsing returns the text the tool prints and its verdict, so the whole command
// line is testable without running a chain.
// Threads: the main thread parses before any chain exists; the chains read the settings
// afterwards (a reconfiguration re-applies them on the main thread).
#pragma once

#include <cstdint>
#include <string>

#include "CIpAddress.h"
#include "vireo/EncapConfig_t.h"
#include "vireo/IpPayloadReceive.h"
#include "vireo/SrtRecords.h"

namespace SrtBridge {

enum MpegIpDirection_e : uint32_t { MpegIpInput = 0, MpegIpOutput = 1 };

extern Vireo::SrtInputConfig_t g_SrtInputConfig;
extern Vireo::SrtOutputConfig_t g_SrtOutputConfig;
extern Vireo::EncapConfig_t g_EncapConfig;
extern Vireo::IpPayloadReceive::IpConfig_t g_IpConfig;
extern std::string g_OutputInterface;
extern uint8_t g_TpPerPacket;           // 0: follow the stream
extern uint32_t g_ReconfigureInterval;  // ms, 0: never
extern uint32_t g_MpegIpDirection;

// Every setting back to its initial value.
void ResetSettings();

extern const char* const kDescription;  // the line before the usage block

// The usage block: 26 lines of 62 characters joined by line breaks (no final one).
const std::string& UsageText();

// "ip:port": split at the first colon, the port the decimal number after it, the address
// the text before it. Without a colon nothing is stored. True when the stored port is not 0
// and the stored address is not 0.0.0.0, so a colon-less text passes on what an earlier
// option stored.
bool ParseAddress(const std::string& text, XP::CIpAddress& address, uint16_t& port);

struct ParseResult_t {
  bool run = false;  // the settings hold and a chain may be built
  int status = 1;    // exit status when not run
  std::string text;  // what the tool prints, in order
};

// Reads argv[1..argc-1] into the settings (which it resets first) and makes the start
// checks. Never reads past argc.
ParseResult_t ParseCommandLine(int argc, const char* const* argv);

}  // namespace SrtBridge
