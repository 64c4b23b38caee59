// panelctl against the real hub and the panel model, each a process of its own under a
// short temporary root. The model journals every byte it reads from the port, so each case
// is checked byte by byte as the panel sees it.
#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"
#include "sysenv/testing/SpawnInRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using SysEnv::Testing::Slurp;
using SysEnv::Testing::WaitUntil;

// Runs the tool as a process and compares its exit status, its output and the exact bytes that
// reached the panel model. The fixture builds a temporary root with the model and the hub in it;
// Start notes how long the journal is and launches the tool, and Finish waits for its end, marks
// the journal with a sentinel frame and returns what lies between the two as hex. Start and Finish
// share m_Offset, so a run has to be finished before the next one starts. The cases cover command
// order, refused arguments, status pushes, a hub that is gone and pushes that arrive during
// shutdown.
std::string Hex(const std::string& bytes)
{
    std::string out;
    // Room for a space, two digits and the terminating null.
    char b[4];
    // Taken as unsigned char: a negative char would be sign-extended and print more than two
    // digits.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

// A frame that occurs in none of the byte sequences expected below, so it can't be mistaken for
// the tool's own output.
const char kSentinel[] = "\x09\x5A\x7E";

// What one run of the tool gave.
struct Run_t
{
    // Stays empty when fewer bytes than the sentinel's length were seen.
    std::string panel; // bytes the panel read, in hex
    // Starts at a value none of the tests expects, so an unset status can't pass.
    int status = -2;
    std::string out, err;
};

// Written out again rather than taken from HELP_TEXT, so a change to the help must be made in both
// places. The last "\n" is the extra one DisplayUsage prints.
const std::string kUsage =
    "Usage: panelctl [OPTION] [DISPLAYTEXT]\n"
    "Description: This is a one off front panel display tool.\n"
    "Note: If x and y arguments are not set, this will display DISPLAYTEXT\n"
    "      in the center of the frontpanel screen. If DISPLAYTEXT contains special\n"
    "      characters, place text in between single quotes. ie '@#Hello World!?'\n"
    "   -h --help\n"
    "      displays usage information\n"
    "   -n --noclear\n"
    "      leaves current text on front panel screen\n"
    "   -x --xpos [COLUMN]\n"
    "      sets the column position for text output\n"
    "   -y --ypos [ROW]\n"
    "   -i --invert\n"
    "      inverts the output text\n"
    "   -l --led [LEDFLAGS]\n"
    "      updates the leds with a given flag string\n"
    "         ex. 001 - clears LED 1 and 2 and activates LED 3\n"
    "   -b --brightness [PERCENTAGE]\n"
    "      sets the screen brightness\n"
    "   -t --temperature \n"
    "      prints temperature to console\n"
    "   -f --fanspeed\n"
    "      prints fanspeed to console\n"
    "   -p --pushstatus [interval]\n"
    "      puts the frontpanel controller in pushstatus mode, 0 = off, 1-255 secs\n"
    "   -a --harborgearslot\n"
    "      prints harbor gear slot to console\n"
    "\n";

// Each test gets a root, a model and a hub of its own, so journals and panel state don't carry
// over between tests. The runs within one test do share them.
class PanelctlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array, because mkdtemp writes the chosen name over the X's.
        char dir[] = "/tmp/pcXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_Root = dir;
        m_Journal = m_Root + "/var/run/fpmodel.journal";
        m_Socket = m_Root + "/var/run/serialmux.ttyPS1.socket";
        StartHub();
    }
    void TearDown() override
    {
        // The processes go first: they work on files inside the root that is removed next.
        StopHub();
        std::filesystem::remove_all(m_Root);
    }

    void StartHub()
    {
        // Slot 7 is what the "-a" case expects to be printed.
        m_Model = SysEnv::Testing::SpawnInRoot({FPMODEL_BINARY, "--slot", "7", "--journal", "/var/run/fpmodel.journal"},
                                               m_Root);
        ASSERT_GT(m_Model, 0);
        struct stat st;
        // The hub is started on this port, so it has to exist first. lstat looks at the entry
        // itself and doesn't follow a link.
        ASSERT_TRUE(WaitUntil([&] { return lstat((m_Root + "/dev/ttyPS1").c_str(), &st) == 0; }));
        m_Mux = SysEnv::Testing::SpawnInRoot({SERIALMUX_BINARY, "-f", "-d", "ttyPS1", "-b", "115200"}, m_Root);
        ASSERT_GT(m_Mux, 0);
        // Once the socket's path exists, a tool can be started against it.
        ASSERT_TRUE(WaitUntil([&] { return stat(m_Socket.c_str(), &st) == 0; }));
    }
    void StopHub()
    {
        // The hub ends before the model whose port it uses; both must exit with 0.
        EXPECT_EQ(0, SysEnv::Testing::StopSpawned(m_Mux));
        EXPECT_EQ(0, SysEnv::Testing::StopSpawned(m_Model));
        // Forgets the ended processes, so their ids are not kept for a later stop.
        m_Mux = m_Model = -1;
    }

    pid_t Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{PANELCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // Taken before the launch, so that even the tool's first byte counts as its own.
        m_Offset = Slurp(m_Journal).size();
        return SysEnv::Testing::SpawnInRoot(argv, m_Root, m_Root + "/out", m_Root + "/err");
    }

    // SIGTERM caught: the tool is blocked waiting for its quit signal.
    static bool CatchesTerm(pid_t pid)
    {
        // SigCgt is a hexadecimal mask with signal n at bit n - 1: SIGTERM is 15, so bit 14,
        // 0x4000. If the process has gone, the file can't be read and the answer is false.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 7, "SigCgt:") == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1u;
        return false;
    }

    // Waits for the tool to end, then for a sentinel frame written by a fresh client: the hub
    // takes an ended client's bytes before it accepts the next, so everything before the
    // sentinel in the journal is what the tool sent.
    Run_t Finish(pid_t pid, bool withHub = true)
    {
        Run_t run;
        run.status = SysEnv::Testing::WaitSpawned(pid, 20000);
        run.out = Slurp(m_Root + "/out");
        run.err = Slurp(m_Root + "/err");
        // Without a hub there is nobody to pass a sentinel on, and with other clients writing it
        // would not mark the end; the panel's bytes are then left empty.
        if (!withHub)
            return run;
        {
            XP::CStreamSocket client((XP::CLocalSocketAddress(m_Socket)));
            // The slice takes a pointer to non-const, hence the cast. Length 3 leaves out the
            // literal's terminating null.
            XP::CSlice<unsigned char> s(reinterpret_cast<unsigned char*>(const_cast<char*>(kSentinel)), 3);
            EXPECT_EQ(3u, client.Write(s));
        }
        std::string seen;
        EXPECT_TRUE(WaitUntil([&] {
            // Read afresh on each poll, and cut at the offset so that the sentinels of earlier
            // runs are not found again.
            seen = Slurp(m_Journal).substr(m_Offset);
            return seen.size() >= 3 && seen.compare(seen.size() - 3, 3, kSentinel) == 0;
        }));
        // Guards the subtraction: if the wait ran out with fewer than 3 bytes, the unsigned size
        // would wrap.
        if (seen.size() >= 3)
            run.panel = Hex(seen.substr(0, seen.size() - 3));
        return run;
    }

    Run_t RunTool(const std::vector<std::string>& args) { return Finish(Start(args)); }

    std::string m_Root, m_Journal, m_Socket;
    pid_t m_Model = -1, m_Mux = -1;
    // Journal length at the last Start; Finish reads from here.
    size_t m_Offset = 0;
};

struct Case_t
{
    std::vector<std::string> args;
    std::string panel;
    int status;
    std::string out; // exact, unless it starts with '~': then a part of it
    std::string err; // a part of it
};

TEST_F(PanelctlTest, WhatThePanelReceives)
{
    // Every run that gets to ExecuteDisplay without "-n" sends this, ahead of what was collected.
    const std::string clear = "09 30 7E";
    // Worked positions: "Hello World" has 11 characters, (32 - 11) / 2 = 10, so column 0A, row 02.
    // With only "-x 3" nothing is centred and the row stays 00. Column 300 is cut to a byte, 300 -
    // 256 = 44 = 2C. The values 09, 7D and 7E inside a frame become 7D followed by the value XOR
    // 20, so row 125 goes out as 7D 5D. "-a" acts while options are read, so its frame precedes
    // the clear. A long option without a short form leaves optopt 0, reported as '\x0'.
    const std::vector<Case_t> cases = {
        {{"Hello", "World"}, clear + " 09 58 0A 7E 09 59 02 7E 09 54 48 65 6C 6C 6F 20 57 6F 72 6C 64 7E", 0, "", ""},
        {{"-n", "-x", "0", "-y", "1", "Status"}, "09 58 00 7E 09 59 01 7E 09 54 53 74 61 74 75 73 7E", 0, "", ""},
        {{"-i", "-x", "3", "Hi"}, clear + " 09 52 01 7E 09 58 03 7E 09 59 00 7E 09 54 48 69 7E 09 52 02 7E", 0, "", ""},
        {{"-l", "001"}, clear + " 09 4C 01 01 7E 09 4C 02 02 7E 09 4C 03 02 7E", 0, "", ""},
        {{"-l", "0,1"}, clear, 0, kUsage, "Invalid LED argument: 0,1. Checkout panelctl --help\n"},
        {{"-l", "0011"}, clear, 0, kUsage, "Invalid LED argument: 0011. Checkout panelctl --help\n"},
        {{"-b", "0"}, clear, 0, "", ""},
        {{"-b", "101"}, clear, 0, "", "Invalid brightness setting. Must be between 0 and 100"},
        {{"-b", "50"}, clear + " 09 42 32 7E", 0, "", ""},
        {{"-b"}, "", 1, kUsage, "Option -b requires an argument. Checkout panelctl --help\n"},
        {{"--xpos"}, "", 1, kUsage, "Option -x requires an argument. Checkout panelctl --help\n"},
        {{"-p", "256"}, clear, 0, "", "Invalid interval setting. Must be between 0 and 255"},
        {{"-p", "-1"}, clear, 0, "", "Invalid interval setting. Must be between 0 and 255"},
        {{"-a"}, "09 41 7E " + clear, 0, "Harbor Gear Slot: 7\n", ""},
        {{"-x", "9", "-y", "125", "~}"}, clear + " 09 58 7D 29 7E 09 59 7D 5D 7E 09 54 7D 5E 7D 5D 7E", 0, "", ""},
        {{"-x", "300", "A"}, clear + " 09 58 2C 7E 09 59 00 7E 09 54 41 7E", 0, "", ""},
        // Wider than the panel and not placed: column 0.
        {{"0123456789012345678901234567890123456789"},
         clear + " 09 58 00 7E 09 59 02 7E 09 54 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 "
                 "34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 7E",
         0, "", ""},
        {{"-z"}, "", 1, kUsage, "Unknown option '-z'. Checkout panelctl --help\n"},
        {{"-\x01"}, "", 1, kUsage, "Unknown option character '\\x1'. Checkout panelctl --help\n"},
        {{"--nosuch"}, "", 1, kUsage, "Unknown option character '\\x0'. Checkout panelctl --help\n"},
        {{"-h", "-b", "50", "Text"}, "", 0, kUsage, ""},
        {{"--", "-5", "x"}, clear + " 09 58 0E 7E 09 59 02 7E 09 54 2D 35 20 78 7E", 0, "", ""},
    };
    for (const Case_t& c : cases) {
        std::string name;
        for (const std::string& a : c.args)
            name += "'" + a + "' ";
        // Names the arguments in a failure, as all cases share these checks.
        SCOPED_TRACE(name);
        const Run_t run = RunTool(c.args);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.panel, run.panel);
        EXPECT_EQ(c.out, run.out);
        // An empty expectation means nothing at all on stderr; otherwise a part is enough.
        if (c.err.empty())
            EXPECT_EQ("", run.err);
        else
            EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
    }
}

TEST_F(PanelctlTest, PushesPrintWhileSubscribedAndStopAtTheEnd)
{
    // The model takes hundredths of a degree, so the tool has to print -2.00.
    std::ofstream(m_Root + "/var/run/fpmodel.keys") << "temp -200\n" << std::flush;
    const Run_t run = RunTool({"-t"});
    EXPECT_EQ(0, run.status);
    // Subscribing sends the first two frames, ExecuteDisplay the clear, and ResetFlags the final
    // stop.
    EXPECT_EQ("09 50 00 7E 09 50 01 0F 7E 09 30 7E 09 50 00 7E", run.panel);
    EXPECT_NE(std::string::npos, run.err.find("Temperature: -2.00 C\n")) << run.err;
    // Fans print by their enum value, which starts at 0 for FAN_1.
    EXPECT_NE(std::string::npos, run.err.find("Fan 0 Speed: 3000\n"));
    EXPECT_NE(std::string::npos, run.err.find("Fan 1 Speed: 3100\n"));
    EXPECT_NE(std::string::npos, run.err.find("Fan 2 Speed: 3200\n"));
    // Readings go to stderr, so stdout stays empty.
    EXPECT_EQ("", run.out);
}

TEST_F(PanelctlTest, PushStatusWaitsForItsQuitSignal)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string panel;
        bool pushes;
    };
    // "abc" reads as 0. Interval 0 sends nothing on subscribing, yet the run still ends with the
    // stop frame because the subscription was marked as started.
    const std::vector<Case> cases = {
        {{"-p", "0"}, "09 30 7E 09 50 00 7E", false},
        {{"-p", "abc"}, "09 30 7E 09 50 00 7E", false},
        {{"-p", "5"}, "09 50 00 7E 09 50 05 0F 7E 09 30 7E 09 50 00 7E", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const pid_t pid = Start(c.args);
        ASSERT_GT(pid, 0);
        // A SIGTERM sent before the tool catches it would kill it by default, and the clear and
        // stop frames would never be sent.
        ASSERT_TRUE(WaitUntil([&] { return CatchesTerm(pid); }));
        if (c.pushes) // the first push is due at once
            EXPECT_TRUE(WaitUntil([&] { return Slurp(m_Root + "/err").find("Fan 2 Speed") != std::string::npos; }));
        else // nothing sent while waiting
            EXPECT_EQ("", Hex(Slurp(m_Journal).substr(m_Offset)));
        // The signal only ends the wait: the tool goes on to ExecuteDisplay and exits with 0.
        kill(pid, SIGTERM);
        const Run_t run = Finish(pid);
        EXPECT_EQ(0, run.status);
        EXPECT_EQ(c.panel, run.panel);
    }
}

// A bad option returns before ExecuteDisplay, so ResetFlags never unsubscribes. The destructor
// stops the tool's own reader but sends no stop frame, and the panel stays at one push per second.
TEST_F(PanelctlTest, AnUnknownOptionLeavesThePanelPushing)
{
    const Run_t run = RunTool({"-t", "-z"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("09 50 00 7E 09 50 01 0F 7E", run.panel);
    EXPECT_NE(std::string::npos, run.err.find("Unknown option '-z'."));
    const std::string status = Slurp(m_Root + "/var/run/fpmodel.status");
    EXPECT_NE(std::string::npos, status.find("push 1s")) << status;
}

TEST_F(PanelctlTest, AnOversizedTextIsRefusedAndTheRestStillGoes)
{
    const Run_t run = RunTool({"-x", "0", "-y", "0", std::string(600, 'A')});
    EXPECT_EQ(0, run.status);
    // Clear, column and row arrive, but no text frame follows them.
    EXPECT_EQ("09 30 7E 09 58 00 7E 09 59 00 7E", run.panel);
    // The refusal is a log line; the log appender writes to stdout, so it is looked for there.
    EXPECT_NE(std::string::npos, run.out.find("not sent")) << run.out;
}

TEST_F(PanelctlTest, WithoutTheHubTheRunFails)
{
    // Leaves the root in place, so the tool finds its directory but nobody serving the socket.
    StopHub();
    const pid_t pid = Start({"-a", "Text"});
    const Run_t run = Finish(pid, false);
    // "Text" was collected and sent without an error outcome, so the 1 comes from the socket being
    // invalid at the end.
    EXPECT_EQ(1, run.status);
    // A slot that can't be read is printed as 0.
    EXPECT_NE(std::string::npos, run.out.find("Harbor Gear Slot: 0\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Read failed. Pausing thread.")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Failed to read Open Gear Slot Id.")) << run.out;
    // Help still ends well.
    EXPECT_EQ(0, Finish(Start({"-h"}), false).status);
    // TearDown stops both processes and expects 0 from each, so they must be running again.
    StartHub();
}

// Pushes arrive while the tool ends: none may reach a destroyed command set.
TEST_F(PanelctlTest, PushFloodWhileTheToolEnds)
{
    // Atomic, as the flood thread reads it while this one writes it.
    std::atomic<bool> flooding(true);
    std::thread flood([&] {
        XP::CStreamSocket client((XP::CLocalSocketAddress(m_Socket)));
        // 0x0A28 is 2600 hundredths, the 26.00 looked for below.
        const unsigned char frame[] = {0x09, 'C', 0x0A, 0x28, 0x7E};
        while (flooding) {
            XP::CSlice<unsigned char> s(const_cast<unsigned char*>(frame), sizeof frame);
            client.Write(s);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 3; ++i) {
        // The flood keeps writing through the hub, so the journal can't be relied on to end in a
        // sentinel; only status and output are checked.
        const Run_t run = Finish(Start({"-t"}), false);
        EXPECT_EQ(0, run.status);
        EXPECT_NE(std::string::npos, run.err.find("Temperature: 26.00 C")) << run.err;
        // Has force in a build with AddressSanitizer, where a push into a destroyed object would
        // be reported on stderr.
        EXPECT_EQ(std::string::npos, run.err.find("ERROR: AddressSanitizer")) << run.err;
    }
    // Ends the loop, or join would wait forever. The loop above uses EXPECT, not ASSERT: returning
    // with the thread unjoined would terminate the test process.
    flooding = false;
    flood.join();
}

} // namespace
