// srtbridge's command line as one table: each option's line or error, the start checks and
// the bounds, with the exact text the tool prints and its verdict.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BridgeOptions.h"

using namespace SrtBridge;

namespace {

// A listener of the "MPEG IP input" mode that passes every check; rows put their options
// before it.
const std::vector<std::string> kBase = {"-d", "239.1.1.1:5000", "-i", "eth0", "-c", "l", "-l", "127.0.0.1:9000"};
// What the parser prints for kBase, one line per option in kBase's order, so the two must change
// together. The closing "MPEG IP input" line is left out because the output mode row reuses these
// lines with a different ending.
const std::string kBaseLines =
    "Destination Address: 239.1.1.1:5000\nInterface: eth0\nCall Mode: Listener\nLocal Address: 127.0.0.1:9000\n";

// The whole text of a refused command line: the message, the description, the usage block and a
// final line break. The description is spelled out here instead of taken from kDescription, so a
// changed wording fails the test. Nothing is put between message and description: a message
// without its own line break, such as "SRT [r]emote address is needed.", runs straight into it.
std::string Failure(const std::string& message) {
  return message + "Send or receive an SRT stream with an MPEG/IP stream.\n" + UsageText() + "\n";
}

// Builds an argv like the one main gets, with a program name in slot 0, which the parser skips.
// The pointers borrow the strings of args, which outlive the call. No null pointer ends the array,
// unlike a real argv, so argc is the parser's only bound; the "missing value" row depends on that.
ParseResult_t Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"srtbridge"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// One command line with its expected outcome. Rows are filled by position, so a new field has to
// go at the end or every row changes. For a refused row withBase adds arguments but no expected
// lines, because parsing stops at the first bad option, before kBase is reached.
struct Case_t {
  const char* name;
  std::vector<std::string> args;
  bool withBase;     // kBase follows args
  bool run;          // the checks pass
  std::string text;  // the lines before kBase's (run) or the message before the description
  // The default is a lambda that does nothing, so the loop can call check on each row; calling an
  // empty std::function would throw.
  std::function<void()> check = [] {};
};

// The longest pass phrase accepted; the row that adds one more character, making 80, is the first
// length refused.
const std::string k79(79, 'p');

// Limits are tested in pairs, the last accepted value beside the first refused one: overhead 4 and
// 5, latency 19 and 20. Packet counts 256 and 263 are there because g_TpPerPacket has 8 bits:
// narrowed before the range check they would become 0 and 7 and pass. "-lat abc" expects "Invalid
// Latency: 0", since the message shows the converted number, not the text typed. The "caller
// without remote" row gives no -c, so it also fixes caller as the initial call mode.
std::vector<Case_t> Cases() {
  return {
      // Each option's row.
      {"bandwidth overhead", {"-bo", "50"}, true, true, "Bandwidth Overhead: 50\n",
       [] { EXPECT_EQ(g_SrtOutputConfig.bandwidthOverhead, 50u); }},
      {"overhead 5", {"-bo", "5"}, true, true, "Bandwidth Overhead: 5\n"},
      {"overhead 100", {"-bo", "100"}, true, true, "Bandwidth Overhead: 100\n"},
      {"overhead 4", {"-bo", "4"}, true, false, "The bandwidth overhead must be between 5 and 100.\n"},
      {"overhead 101", {"-bo", "101"}, true, false, "The bandwidth overhead must be between 5 and 100.\n"},
      {"caller", {"-c", "c", "-r", "127.0.0.1:9100", "-d", "239.1.1.1:5000", "-i", "eth0", "-l", "127.0.0.1:9000"},
       false, true,
       "Call Mode: Caller\nRemote Address: 127.0.0.1:9100\nDestination Address: 239.1.1.1:5000\nInterface: "
       "eth0\nLocal Address: 127.0.0.1:9000\nMPEG IP input\n",
       [] { EXPECT_EQ(g_SrtOutputConfig.callMode, Vireo::SrtCallModeCaller); }},
      {"rendezvous", {"-c", "r", "-r", "127.0.0.1:9100", "-d", "239.1.1.1:5000", "-i", "eth0", "-l", "127.0.0.1:9000"},
       false, true,
       "Call Mode: Rendezvous\nRemote Address: 127.0.0.1:9100\nDestination Address: 239.1.1.1:5000\nInterface: "
       "eth0\nLocal Address: 127.0.0.1:9000\nMPEG IP input\n",
       [] {
         // A single -c fills the settings of both SRT directions. This row ends in input mode,
         // whose chain sends with g_SrtOutputConfig.
         EXPECT_EQ(g_SrtInputConfig.callMode, Vireo::SrtCallModeRendezvous);
         EXPECT_EQ(g_SrtOutputConfig.callMode, Vireo::SrtCallModeRendezvous);
         EXPECT_EQ(g_SrtOutputConfig.remoteIp.GetIp(), "127.0.0.1");
         // Remote and local use different ports, 9100 and 9000, so a mix-up of the two would show.
         EXPECT_EQ(g_SrtOutputConfig.remotePort, 9100);
         EXPECT_EQ(g_SrtOutputConfig.localPort, 9000);
       }},
      {"bad call mode", {"-c", "x"}, true, false, "Invalid Call Mode: x\n"},
      {"destination", {}, true, true, "",
       [] {
         // This row adds no options, so the values come from kBase or are initial ones. -d is
         // stored for the socket input and for the encapsulator, because the direction depends on
         // -s, which may come later on the command line.
         EXPECT_EQ(g_IpConfig.destinationIp.GetIp(), "239.1.1.1");
         EXPECT_EQ(g_IpConfig.destinationPort, 5000);
         EXPECT_EQ(g_EncapConfig.destinationPort, 5000);
         // -i likewise goes to two places: the input's nic and the interface the output chain
         // sends on.
         EXPECT_EQ(g_IpConfig.nic, "eth0");
         EXPECT_EQ(g_OutputInterface, "eth0");
         // Without -e the encapsulation stays None, which differs from giving an unknown name: "-e
         // xyz" selects UDP.
         EXPECT_EQ(g_EncapConfig.encapsulation, Vireo::IpEncapsulationNone);  // no -e
         // 0 is the automatic mode, in which the chains subscribe to the packet count of the
         // incoming stream instead of setting one.
         EXPECT_EQ(g_TpPerPacket, 0);
         EXPECT_EQ(g_MpegIpDirection, MpegIpInput);
       }},
      {"destination without colon first", {"-d", "239.1.1.1"}, true, false, "Invalid Destination: 239.1.1.1\n"},
      {"destination 0.0.0.0", {"-d", "0.0.0.0:5000"}, true, false, "Invalid Destination: 0.0.0.0:5000\n"},
      {"destination port 0", {"-d", "239.1.1.1:x"}, true, false, "Invalid Destination: 239.1.1.1:x\n"},
      {"destination without colon after one", {"-d", "239.1.1.1:5000", "-d", "239.9.9.9", "-i", "eth0", "-c", "l", "-l",
       "127.0.0.1:9000"}, false, true,
       "Destination Address: 239.1.1.1:5000\nDestination Address: 239.9.9.9\nInterface: eth0\nCall Mode: "
       "Listener\nLocal Address: 127.0.0.1:9000\nMPEG IP input\n",
       [] { EXPECT_EQ(g_IpConfig.destinationIp.GetIp(), "239.1.1.1"); }},
      {"discovery timeout", {"-dt", "500"}, true, true, "Discovery Timeout: 500\n",
       [] {
         // Both directions get the timeout, so the option works whichever chain is built later.
         EXPECT_EQ(g_SrtInputConfig.discoveryTimeout, 500u);
         EXPECT_EQ(g_SrtOutputConfig.discoveryTimeout, 500u);
       }},
      {"rtp", {"-e", "rtp"}, true, true, "Encapsulation: RTP\n",
       [] { EXPECT_EQ(g_EncapConfig.encapsulation, Vireo::IpEncapsulationRtp); }},
      {"other encapsulation", {"-e", "xyz"}, true, true, "Encapsulation: UDP\n",
       [] { EXPECT_EQ(g_EncapConfig.encapsulation, Vireo::IpEncapsulationUdp); }},
      {"encryption 2", {"-em", "2"}, true, true, "Encryption Mode: 2\n",
       [] { EXPECT_EQ(g_SrtOutputConfig.encryptionMode, Vireo::SrtEncryptionAes32); }},
      {"encryption 0", {"-em", "0"}, true, true, "Encryption Mode: 0\n"},
      {"encryption 3", {"-em", "3"}, true, false, "Invalid Encryption Mode: 3\n"},
      {"encryption -1", {"-em", "-1"}, true, false, "Invalid Encryption Mode: -1\n"},
      {"interface with a path", {"-i", "../eth0"}, true, false, "Invalid Interface: ../eth0\n"},
      {"bad local", {"-l", "127.0.0.1"}, true, false, "Invalid Local: 127.0.0.1\n"},
      {"latency 20", {"-lat", "20"}, true, true, "Latency: 20\n",
       [] {
         EXPECT_EQ(g_SrtInputConfig.latency, 20u);
         EXPECT_EQ(g_SrtOutputConfig.latency, 20u);
       }},
      {"latency 8000", {"-lat", "8000"}, true, true, "Latency: 8000\n"},
      {"latency 19", {"-lat", "19"}, true, false, "Invalid Latency: 19\n"},
      {"latency 8001", {"-lat", "8001"}, true, false, "Invalid Latency: 8001\n"},
      {"latency not a number", {"-lat", "abc"}, true, false, "Invalid Latency: 0\n"},
      {"pass phrase 10", {"-p", "0123456789"}, true, true, "",
       [] {
         // The expected text of this row is empty: the option is accepted and stored for both
         // directions but prints no line.
         EXPECT_EQ(g_SrtInputConfig.passphrase, "0123456789");
         EXPECT_EQ(g_SrtOutputConfig.passphrase, "0123456789");
       }},
      {"pass phrase 79", {"-p", k79}, true, true, ""},
      {"pass phrase 9", {"-p", "012345678"}, true, false, "The passphrase length should between 10 and 79 bytes.\n"},
      {"pass phrase 80", {"-p", k79 + "p"}, true, false, "The passphrase length should between 10 and 79 bytes.\n"},
      {"bad remote", {"-r", "nowhere:1"}, true, false, "Invalid Remote: nowhere:1\n"},
      {"reconfigure", {"-ri", "2000"}, true, true, "Reconfigure Interval: 2000\n",
       [] { EXPECT_EQ(g_ReconfigureInterval, 2000u); }},
      {"output mode", {"-s", "10.1.0.1:5000", "-d", "239.1.1.1:5000", "-i", "eth0", "-c", "l", "-l", "127.0.0.1:9000"},
       false, true, "Source Address: 10.1.0.1:5000\n" + kBaseLines + "MPEG IP output\n", [] {
         // The row is kBase with -s put in front, so the source address alone turns the direction
         // from input to output.
         EXPECT_EQ(g_MpegIpDirection, MpegIpOutput);
         EXPECT_EQ(g_EncapConfig.sourcePort, 5000);
       }},
      {"bad source", {"-s", "10.1.0.1"}, true, false, "Invalid Source: 10.1.0.1\n"},
      {"packets 0", {"-t", "0"}, true, true, "TS Packets per output packet: 0\n"},
      {"packets 7", {"-t", "7"}, true, true, "TS Packets per output packet: 7\n", [] { EXPECT_EQ(g_TpPerPacket, 7); }},
      {"packets 8", {"-t", "8"}, true, false, "TS Packets per output packet must be between 0 and 7.\n"},
      {"packets 256", {"-t", "256"}, true, false, "TS Packets per output packet must be between 0 and 7.\n"},
      {"packets 263", {"-t", "263"}, true, false, "TS Packets per output packet must be between 0 and 7.\n"},
      {"packets -1", {"-t", "-1"}, true, false, "TS Packets per output packet must be between 0 and 7.\n"},
      {"tos", {"-tos", "184"}, true, true, "TOS: 184\n", [] { EXPECT_EQ(g_SrtOutputConfig.typeOfService, 184); }},
      {"ttl 1", {"-ttl", "1"}, true, true, "TTL: 1\n"},
      {"ttl 255", {"-ttl", "255"}, true, true, "TTL: 255\n", [] { EXPECT_EQ(g_SrtOutputConfig.timeToLive, 255); }},
      {"ttl 0", {"-ttl", "0"}, true, false, "The TTL must be between 1 and 255.\n"},
      {"ttl 300", {"-ttl", "300"}, true, false, "The TTL must be between 1 and 255.\n"},
      {"unknown", {"-x", "1"}, true, false, "Unknown Argument: -x\n"},
      {"value taken as an option", {"eth0"}, true, false, "Unknown Argument: eth0\n"},
      // An option as the last argument: nothing is read past argv.
      {"missing value", {"-bo", "50", "-lat"}, false, false, "Bandwidth Overhead: 50\nMissing value: -lat\n"},
      // The start checks, in order.
      {"no arguments", {}, false, false, "MPEG/IP input : [d]estination address and [i]nterface are needed.\n"},
      {"input without interface", {"-d", "239.1.1.1:5000"}, false, false,
       "Destination Address: 239.1.1.1:5000\nMPEG/IP input : [d]estination address and [i]nterface are needed.\n"},
      {"output without interface", {"-s", "10.1.0.1:5000", "-d", "239.1.1.1:5000"}, false, false,
       "Source Address: 10.1.0.1:5000\nDestination Address: 239.1.1.1:5000\nMPEG/IP output : [d]estination address, "
       "[s]ource address and [i]nterface are needed.\n"},
      {"no local", {"-d", "239.1.1.1:5000", "-i", "eth0", "-c", "l"}, false, false,
       "Destination Address: 239.1.1.1:5000\nInterface: eth0\nCall Mode: Listener\nSRT [l]ocal address is needed."},
      {"caller without remote", {"-d", "239.1.1.1:5000", "-i", "eth0", "-l", "127.0.0.1:9000"}, false, false,
       "Destination Address: 239.1.1.1:5000\nInterface: eth0\nLocal Address: 127.0.0.1:9000\nSRT [r]emote address "
       "is needed."},
      {"rendezvous without remote", {"-c", "r", "-d", "239.1.1.1:5000", "-i", "eth0", "-l", "127.0.0.1:9000"}, false,
       false,
       "Call Mode: Rendezvous\nDestination Address: 239.1.1.1:5000\nInterface: eth0\nLocal Address: "
       "127.0.0.1:9000\nSRT [r]emote address is needed."},
  };
}

// Runs the table in one process on the same global settings. Rows do not leak into each other
// because ParseCommandLine resets the settings first. The checks are EXPECT, not ASSERT, so one
// failing row does not hide the ones after it.
TEST(BridgeOptionsTest, EachCommandLinePrintsItsLinesAndVerdict) {
  for (const Case_t& c : Cases()) {
    // Adds the row's name to each failure below, which would otherwise point at the same few lines
    // for every row.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // The row's options go first, so a bad one is met before kBase, and a good one prints its line
    // ahead of kBaseLines.
    if (c.withBase) args.insert(args.end(), kBase.begin(), kBase.end());
    const ParseResult_t r = Parse(args);
    std::string expected;
    // For "latency 20" this gives "Latency: 20", the four lines of kBaseLines and "MPEG IP input".
    // For "latency 19" it gives only the message, then the description and usage.
    if (c.run)
      expected = c.text + (c.withBase ? kBaseLines + "MPEG IP input\n" : "");
    else
      expected = Failure(c.text);
    EXPECT_EQ(r.run, c.run);
    // ParseResult_t starts with status 1, so an accepted command line has to set it to 0.
    EXPECT_EQ(r.status, c.run ? 0 : 1);
    EXPECT_EQ(r.text, expected);
    // The pass phrase never shows.
    EXPECT_EQ(r.text.find("0123456789"), std::string::npos);
    // Nine in a row are enough to catch a printed part of k79, and the usage block has no such
    // run.
    EXPECT_EQ(r.text.find("ppppppppp"), std::string::npos);
    // Has to follow this row's Parse directly: the checks read the globals, which the next Parse
    // resets.
    c.check();
  }
}

// Rebuilds the block from plain lines, so the table can be read and edited without counting
// trailing spaces.
TEST(BridgeOptionsTest, UsageBlockIsByteExact) {
  const char* const lines[] = {
      "Usage:",
      "   -bo  SRT [b]andwidth [o]verhead",
      "        The bandwidth overhead must be between 5 and 100.",
      "   -c   SRT [c]all mode: [c]aller, [l]istener, [r]endezvous",
      "   -d   [d]estination address to send to or receive from",
      "        in the form ip:port",
      "   -dt  SRT [d]iscovery [t]imeout (ms)",
      "   -e   [e]ncapsulation (udp or rtp)",
      "   -em  [e]ncryption [m]ode",
      "        0:disable 1:AES128 2:AES256",
      "   -i   [i]nterface to send or receive on (e.g. eth0)",
      "   -l   SRT [l]ocal address",
      "        in the form ip:port",
      "   -lat SRT [lat]ency",
      "        The latency must be between 20 and 8000 ms.",
      "   -p   SRT [p]assphrase",
      "        The length must be between 10 and 79 bytes.",
      "   -r   SRT [r]emote address",
      "        in the form ip:port",
      "   -ri  SRT [r]econfigure interval (ms)",
      "   -s   [s]ource address to send from",
      "        in the form ip:port",
      "   -t   TS packets per output packet (1-7 or 0 for auto)",
      "   -tos IP [t]ype [o]f [s]ervice",
      "   -ttl IP [t]ime [t]o [l]ive (hops)",
      "        The TTL must be between 1 and 255.",
  };
  std::string expected;
  for (const char* line : lines) {
    // The break goes before each line but the first, which leaves none at the end. An empty string
    // marks the first line reliably, since each line added is 62 characters long.
    if (!expected.empty()) expected += '\n';
    std::string padded(line);
    // Pads with spaces to the fixed width; resize would also cut a longer line, so entries must
    // stay within 62 characters.
    padded.resize(62, ' ');
    expected += padded;
  }
  EXPECT_EQ(UsageText(), expected);
  // 26 lines of 62 characters and 25 breaks between them: 1612 + 25 = 1637. The numbers do not
  // come from the table, so adding or removing a usage line means changing them as well.
  EXPECT_EQ(UsageText().size(), 26u * 62u + 25u);
}

}  // namespace
