// srtbridge's command line; see BridgeOptions.h.
#include "BridgeOptions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vireo/NetAdapter.h"

namespace SrtBridge {

// Turns the command line into the settings below, which the rest of the program reads as globals.
// ParseCommandLine resets them, takes the arguments as option/value pairs and passes each value to
// the handler found in kOptions, which checks it, stores it and appends a line to the output text.
// Once all pairs are read, it checks that the settings needed for the chosen direction are there.
// Nothing is printed here: confirmations, errors and usage are collected in the result's text.
Vireo::SrtInputConfig_t g_SrtInputConfig;
Vireo::SrtOutputConfig_t g_SrtOutputConfig;
Vireo::EncapConfig_t g_EncapConfig;
Vireo::IpPayloadReceive::IpConfig_t g_IpConfig;
std::string g_OutputInterface;
uint8_t g_TpPerPacket = 0;
uint32_t g_ReconfigureInterval = 0;
// Input unless -s is given; SetSource is the one handler that changes it.
uint32_t g_MpegIpDirection = MpegIpInput;

const char* const kDescription = "Send or receive an SRT stream with an MPEG/IP stream.";

// Runs at the start of each parse, so a second parse does not inherit a direction or address from
// the first. After a failed parse the settings keep what the earlier options stored.
void ResetSettings() {
  g_SrtInputConfig = Vireo::SrtInputConfig_t();
  g_SrtOutputConfig = Vireo::SrtOutputConfig_t();
  g_EncapConfig = Vireo::EncapConfig_t();
  g_IpConfig = Vireo::IpPayloadReceive::IpConfig_t();
  g_OutputInterface.clear();
  g_TpPerPacket = 0;
  g_ReconfigureInterval = 0;
  g_MpegIpDirection = MpegIpInput;
}

namespace {

// Each usage line is cut or padded to this many characters. The text starts at column 8, which
// leaves 54 for it.
constexpr size_t kUsageWidth = 62;
// Both limits are inclusive. The numbers are also written out in the usage row and in the error
// text, so all three have to change together.
constexpr size_t kPassphraseMin = 10;
constexpr size_t kPassphraseMax = 79;

// One usage row: an option with its text, or (empty option) a continuation line.
struct UsageRow_t {
  const char* option;
  const char* text;
};

// Kept by hand alongside kOptions: a new option needs a row in both tables, and a limit quoted
// here has to match the check in its handler.
const UsageRow_t kUsageRows[] = {
    {"-bo", "SRT [b]andwidth [o]verhead"},
    {"", "The bandwidth overhead must be between 5 and 100."},
    {"-c", "SRT [c]all mode: [c]aller, [l]istener, [r]endezvous"},
    {"-d", "[d]estination address to send to or receive from"},
    {"", "in the form ip:port"},
    {"-dt", "SRT [d]iscovery [t]imeout (ms)"},
    {"-e", "[e]ncapsulation (udp or rtp)"},
    {"-em", "[e]ncryption [m]ode"},
    {"", "0:disable 1:AES128 2:AES256"},
    {"-i", "[i]nterface to send or receive on (e.g. eth0)"},
    {"-l", "SRT [l]ocal address"},
    {"", "in the form ip:port"},
    {"-lat", "SRT [lat]ency"},
    {"", "The latency must be between 20 and 8000 ms."},
    {"-p", "SRT [p]assphrase"},
    {"", "The length must be between 10 and 79 bytes."},
    {"-r", "SRT [r]emote address"},
    {"", "in the form ip:port"},
    {"-ri", "SRT [r]econfigure interval (ms)"},
    {"-s", "[s]ource address to send from"},
    {"", "in the form ip:port"},
    {"-t", "TS packets per output packet (1-7 or 0 for auto)"},
    {"-tos", "IP [t]ype [o]f [s]ervice"},
    {"-ttl", "IP [t]ime [t]o [l]ive (hops)"},
    {"", "The TTL must be between 1 and 255."},
};

std::string MakeUsage() {
  std::vector<std::string> lines{"Usage:"};
  for (const UsageRow_t& row : kUsageRows) {
    // One byte more than the width, for the terminator; snprintf cuts a longer row instead of
    // overrunning the buffer.
    char line[kUsageWidth + 1];
    if (row.option[0] != '\0')
      std::snprintf(line, sizeof line, "   %-5s%s", row.option, row.text);
    else
      std::snprintf(line, sizeof line, "        %s", row.text);
    lines.push_back(line);
  }
  std::string usage;
  for (std::string& line : lines) {
    // Pads with blanks, so that all lines of the usage block have equal length.
    line.resize(kUsageWidth, ' ');
    if (!usage.empty()) usage += '\n';
    usage += line;
  }
  return usage;
}

// Lets the compiler check the arguments against the format. Positions count from 1, so the format
// is the 2nd parameter and its values start at the 3rd.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  // A formatted piece is limited to 511 characters; anything beyond that is cut.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out += buffer;
}

// Reads leading digits and ignores what follows, so "20ms" gives 20 and text without a number
// gives 0. Range checks are made on the long, before a handler narrows it.
long Number(const char* text) { return std::strtol(text, nullptr, 10); }

// What an option does with its value: appends its line, or its error, to out. False on an
// error (the parse ends there).
typedef bool (*OptionHandler_f)(const char* value, std::string& out);

bool SetBandwidthOverhead(const char* value, std::string& out) {
  const long number = Number(value);
  // libsrt refuses an overhead outside 5..100 for the output's socket, so the tool would
  // run on sending nothing: refused here with the usage's own sentence.
  if (number < 5 || number > 100) {
    out += "The bandwidth overhead must be between 5 and 100.\n";
    return false;
  }
  g_SrtOutputConfig.bandwidthOverhead = static_cast<uint32_t>(number);
  Append(out, "Bandwidth Overhead: %zu\n", static_cast<size_t>(g_SrtOutputConfig.bandwidthOverhead));
  return true;
}

bool SetCallMode(const char* value, std::string& out) {
  static const struct {
    const char* letter;
    Vireo::SrtCallMode_e mode;
    const char* line;
  } kModes[] = {{"c", Vireo::SrtCallModeCaller, "Call Mode: Caller\n"},
                {"l", Vireo::SrtCallModeListener, "Call Mode: Listener\n"},
                {"r", Vireo::SrtCallModeRendezvous, "Call Mode: Rendezvous\n"}};
  for (const auto& m : kModes) {
    // The whole value must match, so "c" is accepted and "caller" is not.
    if (std::strcmp(value, m.letter) == 0) {
      // Both SRT configs get the same mode. The final checks in ParseCommandLine look at the input
      // config only and rely on this.
      g_SrtInputConfig.callMode = m.mode;
      g_SrtOutputConfig.callMode = m.mode;
      out += m.line;
      return true;
    }
  }
  Append(out, "Invalid Call Mode: %s\n", value);
  return false;
}

// An address option: ParseAddress into where, then the line or the error, both with the
// text given.
bool SetAddress(const char* value, XP::CIpAddress& address, uint16_t& port, const char* line, const char* error,
                std::string& out) {
  if (!ParseAddress(value, address, port)) {
    Append(out, error, value);
    return false;
  }
  Append(out, line, value);
  return true;
}

bool SetDestination(const char* value, std::string& out) {
  if (!SetAddress(value, g_EncapConfig.destinationIp, g_EncapConfig.destinationPort, "Destination Address: %s\n",
                  "Invalid Destination: %s\n", out))
    return false;
  // -d means the target when sending and the address to listen on when receiving. Which one
  // applies is not known until the whole line is read, since -s may still follow, so both configs
  // are filled.
  g_IpConfig.destinationIp = g_EncapConfig.destinationIp;
  g_IpConfig.destinationPort = g_EncapConfig.destinationPort;
  return true;
}

bool SetDiscoveryTimeout(const char* value, std::string& out) {
  const uint32_t timeout = static_cast<uint32_t>(Number(value));
  g_SrtInputConfig.discoveryTimeout = timeout;
  g_SrtOutputConfig.discoveryTimeout = timeout;
  Append(out, "Discovery Timeout: %zu\n", static_cast<size_t>(timeout));
  return true;
}

bool SetEncapsulation(const char* value, std::string& out) {
  const bool rtp = std::strcmp(value, "rtp") == 0;
  g_EncapConfig.encapsulation = rtp ? Vireo::IpEncapsulationRtp : Vireo::IpEncapsulationUdp;
  out += rtp ? "Encapsulation: RTP\n" : "Encapsulation: UDP\n";
  return true;
}

bool SetEncryptionMode(const char* value, std::string& out) {
  const long number = Number(value);
  // Compared as a long, so only a number within the enum's range is cast to it.
  if (number < Vireo::SrtEncryptionNone || number > Vireo::SrtEncryptionAes32) {
    Append(out, "Invalid Encryption Mode: %d\n", static_cast<int>(number));
    return false;
  }
  g_SrtOutputConfig.encryptionMode = static_cast<Vireo::SrtEncryptionMode_e>(number);
  Append(out, "Encryption Mode: %d\n", static_cast<int>(number));
  return true;
}

bool SetInterface(const char* value, std::string& out) {
  if (!Vireo::NetAdapter::IsValidName(value)) {
    Append(out, "Invalid Interface: %s\n", value);
    return false;
  }
  // Stored twice for the same reason as the destination: one copy is checked for MPEG/IP output,
  // the other for input.
  g_OutputInterface = value;
  g_IpConfig.nic = value;
  Append(out, "Interface: %s\n", value);
  return true;
}

bool SetLocal(const char* value, std::string& out) {
  if (!SetAddress(value, g_SrtInputConfig.localIp, g_SrtInputConfig.localPort, "Local Address: %s\n",
                  "Invalid Local: %s\n", out))
    return false;
  // Keeps the two SRT configs equal, which lets ParseCommandLine test the local address in just
  // one of them.
  g_SrtOutputConfig.localIp = g_SrtInputConfig.localIp;
  g_SrtOutputConfig.localPort = g_SrtInputConfig.localPort;
  return true;
}

bool SetLatency(const char* value, std::string& out) {
  const long number = Number(value);
  // Both ends are allowed. Text without a number reads as 0 and is refused here too.
  if (number < 20 || number > 8000) {
    Append(out, "Invalid Latency: %zu\n", static_cast<size_t>(number));
    return false;
  }
  g_SrtInputConfig.latency = static_cast<uint32_t>(number);
  g_SrtOutputConfig.latency = static_cast<uint32_t>(number);
  Append(out, "Latency: %zu\n", static_cast<size_t>(number));
  return true;
}

// No line confirms the pass phrase: it must never reach the console or a log.
bool SetPassphrase(const char* value, std::string& out) {
  const size_t length = std::strlen(value);
  // strlen counts bytes, not characters, so a letter that takes two bytes in UTF-8 counts twice.
  // The refusal does not quote the value either.
  if (length < kPassphraseMin || length > kPassphraseMax) {
    out += "The passphrase length should between 10 and 79 bytes.\n";
    return false;
  }
  g_SrtInputConfig.passphrase = value;
  g_SrtOutputConfig.passphrase = value;
  return true;
}

bool SetRemote(const char* value, std::string& out) {
  if (!SetAddress(value, g_SrtInputConfig.remoteIp, g_SrtInputConfig.remotePort, "Remote Address: %s\n",
                  "Invalid Remote: %s\n", out))
    return false;
  g_SrtOutputConfig.remoteIp = g_SrtInputConfig.remoteIp;
  g_SrtOutputConfig.remotePort = g_SrtInputConfig.remotePort;
  return true;
}

bool SetReconfigureInterval(const char* value, std::string& out) {
  g_ReconfigureInterval = static_cast<uint32_t>(Number(value));
  Append(out, "Reconfigure Interval: %zu\n", static_cast<size_t>(g_ReconfigureInterval));
  return true;
}

bool SetSource(const char* value, std::string& out) {
  if (!SetAddress(value, g_EncapConfig.sourceIp, g_EncapConfig.sourcePort, "Source Address: %s\n",
                  "Invalid Source: %s\n", out))
    return false;
  // Giving a source address is what selects MPEG/IP output. The switch is made only after the
  // address was accepted, and the final check then also requires a destination and an interface.
  g_MpegIpDirection = MpegIpOutput;
  return true;
}

bool SetTpPerPacket(const char* value, std::string& out) {
  // Checked before narrowing to 8 bits, so 256 cannot turn into 0 (automatic).
  const long number = Number(value);
  if (number < 0 || number > 7) {
    out += "TS Packets per output packet must be between 0 and 7.\n";
    return false;
  }
  g_TpPerPacket = static_cast<uint8_t>(number);
  Append(out, "TS Packets per output packet: %d\n", g_TpPerPacket);
  return true;
}

bool SetTypeOfService(const char* value, std::string& out) {
  g_SrtOutputConfig.typeOfService = static_cast<uint8_t>(Number(value));
  Append(out, "TOS: %d\n", g_SrtOutputConfig.typeOfService);
  return true;
}

bool SetTimeToLive(const char* value, std::string& out) {
  const long number = Number(value);
  // Checked before narrowing: 256 would become 0 in 8 bits.
  if (number < 1 || number > 255) {
    out += "The TTL must be between 1 and 255.\n";
    return false;
  }
  g_SrtOutputConfig.timeToLive = static_cast<uint8_t>(number);
  Append(out, "TTL: %d\n", g_SrtOutputConfig.timeToLive);
  return true;
}

// Names are compared whole, so -d, -dt and -t cannot be mistaken for one another and the order of
// the rows does not matter.
const struct {
  const char* option;
  OptionHandler_f handler;
} kOptions[] = {
    {"-bo", &SetBandwidthOverhead}, {"-c", &SetCallMode},          {"-d", &SetDestination},
    {"-dt", &SetDiscoveryTimeout},  {"-e", &SetEncapsulation},     {"-em", &SetEncryptionMode},
    {"-i", &SetInterface},          {"-l", &SetLocal},             {"-lat", &SetLatency},
    {"-p", &SetPassphrase},         {"-r", &SetRemote},            {"-ri", &SetReconfigureInterval},
    {"-s", &SetSource},             {"-t", &SetTpPerPacket},       {"-tos", &SetTypeOfService},
    {"-ttl", &SetTimeToLive},
};

// Returns nullptr for an unknown option, which the caller reports.
OptionHandler_f FindOption(const char* option) {
  for (const auto& o : kOptions)
    if (std::strcmp(option, o.option) == 0) return o.handler;
  return nullptr;
}

// Port 0 or the lowest address counts as not given. The same test serves for a freshly parsed
// address and for finding settings that were never supplied.
bool IsSet(const XP::CIpAddress& address, uint16_t port) {
  return port != 0 && address != XP::CIpAddress::MinIpAddress;
}

// Ends the parse with status 1: the message (already in out), the description and usage.
ParseResult_t Fail(std::string& out) {
  ParseResult_t result;
  out += kDescription;
  out += '\n';
  out += UsageText();
  out += '\n';
  result.text = out;
  return result;
}

}  // namespace

const std::string& UsageText() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::string usage = MakeUsage();
  return usage;
}

bool ParseAddress(const std::string& text, XP::CIpAddress& address, uint16_t& port) {
  const std::string::size_type colon = text.find(':');
  if (colon != std::string::npos) {
    port = static_cast<uint16_t>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
    address = XP::CIpAddress(text.substr(0, colon));
  }
  return IsSet(address, port);
}

ParseResult_t ParseCommandLine(int argc, const char* const* argv) {
  ResetSettings();
  std::string out;
  // Starts after the program name and moves two at a time, option then value. A repeated option
  // overwrites the earlier one, so "-t 1 -t 7" ends with 7.
  for (int i = 1; i < argc; i += 2) {
    const OptionHandler_f handler = FindOption(argv[i]);
    if (handler == nullptr) {
      Append(out, "Unknown Argument: %s\n", argv[i]);
      return Fail(out);
    }
    // Comes after the lookup, so an unknown option at the end of the line is reported as unknown
    // and not as missing its value.
    if (i + 1 >= argc) {
      Append(out, "Missing value: %s\n", argv[i]);
      return Fail(out);
    }
    // The handler has already appended its error, and the options after it are not looked at.
    if (!handler(argv[i + 1], out)) return Fail(out);
  }

  // These checks have to wait until all options are read, because options may come in any order
  // and -s decides which set is needed.
  if (g_MpegIpDirection == MpegIpOutput) {
    if (!IsSet(g_EncapConfig.destinationIp, g_EncapConfig.destinationPort) ||
        !IsSet(g_EncapConfig.sourceIp, g_EncapConfig.sourcePort) || g_OutputInterface.empty()) {
      out += "MPEG/IP output : [d]estination address, [s]ource address and [i]nterface are needed.\n";
      return Fail(out);
    }
  } else if (!IsSet(g_IpConfig.destinationIp, g_IpConfig.destinationPort) || g_IpConfig.nic.empty()) {
    out += "MPEG/IP input : [d]estination address and [i]nterface are needed.\n";
    return Fail(out);
  }
  // These two run on into the description line: the tool has always printed them so.
  if (!IsSet(g_SrtInputConfig.localIp, g_SrtInputConfig.localPort)) {
    out += "SRT [l]ocal address is needed.";
    return Fail(out);
  }
  // A listener waits for the other side to connect, so it alone can do without a remote address.
  if (g_SrtInputConfig.callMode != Vireo::SrtCallModeListener &&
      !IsSet(g_SrtInputConfig.remoteIp, g_SrtInputConfig.remotePort)) {
    out += "SRT [r]emote address is needed.";
    return Fail(out);
  }

  out += g_MpegIpDirection == MpegIpOutput ? "MPEG IP output\n" : "MPEG IP input\n";
  ParseResult_t result;
  // A result with run set is returned only from here, after every check has passed.
  result.run = true;
  result.status = 0;
  result.text = out;
  return result;
}

}  // namespace SrtBridge
