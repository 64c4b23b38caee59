// The whole road: FpControl -> FpAdapter -> serialmux -> pseudo-terminal -> panel model,
// each program a process of its own under a short temporary root.
#include "panel/FpAdapter.h"
#include "panel/FpControl.h"

#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"
#include "sysenv/testing/SpawnInRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

// A file that cannot be opened gives an empty string, so a caller can poll for it before it
// exists.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using SysEnv::Testing::WaitUntil;

pid_t Spawn(const std::vector<std::string>& args, const std::string& root)
{
    return SysEnv::Testing::SpawnInRoot(args, root);
}

int Stop(pid_t pid)
{
    return SysEnv::Testing::StopSpawned(pid);
}

// What one program's subscribers saw, from the link's read thread.
struct Seen
{
    void OnTemperature(short t) { Add("T" + std::to_string(t)); }
    void OnFan(FP::FpControl::Fan_e fan, unsigned short speed)
    {
        // The fan appears as its enum number, not its label: FAN_2 at speed 3100 is recorded as
        // "F1:3100".
        Add("F" + std::to_string(fan) + ":" + std::to_string(speed));
    }
    void OnKey(FP::Key_e key, FP::KeyState_e state) { Add("K" + std::to_string(key) + ":" + std::to_string(state)); }
    void OnInit() { Add("I"); }
    // The lock is needed because the link's read thread appends here while the test thread polls
    // Has and Calls.
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(s);
    }
    bool Has(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        for (const std::string& c : calls)
            if (c == s)
                return true;
        return false;
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    std::mutex lock;
    std::vector<std::string> calls;
};

// One program on the hub: socket, link and command set, torn down in the safe order.
struct Program
{
    explicit Program(const std::string& socketPath)
        : socket(XP::CLocalSocketAddress(socketPath)), adapter(socket), control(adapter)
    {
    }
    // The body runs before any member is destroyed, so the link stops while the control and the
    // socket still exist. Without it, control would go first, as members die in reverse order.
    ~Program() { adapter.Stop(); }
    // Declaration order is construction order: the adapter takes the socket and the control takes
    // the adapter, so these three must stay in this sequence.
    XP::CStreamSocket socket;
    FP::FpAdapter adapter;
    FP::FpControl control;
};

class PanelRoadTest : public ::testing::Test
{
protected:
    // Starts the chain from the panel end. The mux is spawned only once the model's terminal entry
    // exists, and the test body runs only once the mux's socket exists, so neither step depends on
    // a fixed delay.
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so this must be a writable array. The short
        // name also matters because a Unix socket path has room for only about a hundred bytes.
        char dir[] = "/tmp/frXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_Root = dir;
        m_Status = m_Root + "/var/run/fpmodel.status";
        m_Socket = m_Root + "/var/run/serialmux.ttyPS1.socket";
        m_Model = Spawn({FPMODEL_BINARY}, m_Root);
        ASSERT_GT(m_Model, 0);
        struct stat st;
        ASSERT_TRUE(WaitUntil([&] { return lstat((m_Root + "/dev/ttyPS1").c_str(), &st) == 0; }));
        m_Mux = Spawn({SERIALMUX_BINARY, "-f", "-d", "ttyPS1", "-b", "115200"}, m_Root);
        ASSERT_GT(m_Mux, 0);
        ASSERT_TRUE(WaitUntil([&] { return stat(m_Socket.c_str(), &st) == 0; }));
    }
    // Stops the programs in the reverse of their start order, so the mux lets go of the terminal
    // before the model that provides it ends.
    void TearDown() override
    {
        EXPECT_EQ(0, Stop(m_Mux));
        EXPECT_EQ(0, Stop(m_Model));
        struct stat st;
        // lstat also finds a link whose target is gone, so this shows that the model removed the
        // entry itself. It must come before remove_all, which would make the check pass
        // regardless.
        EXPECT_NE(0, lstat((m_Root + "/dev/ttyPS1").c_str(), &st));
        std::filesystem::remove_all(m_Root);
    }

    // Polls, because a command crosses several processes before it reaches the status file. The
    // whole text must be found in one reading of the file, so a text of several lines also checks
    // that they are adjacent.
    bool StatusHas(const std::string& text)
    {
        return WaitUntil([&] { return Slurp(m_Status).find(text) != std::string::npos; });
    }
    // Takes one key name or "init" per line; "ENTER\ninit\n" reaches a subscriber as K6:1, K6:2
    // and I.
    void Keys(const std::string& lines)
    {
        std::ofstream fifo(m_Root + "/var/run/fpmodel.keys");
        fifo << lines << std::flush;
    }

    std::string m_Root, m_Status, m_Socket;
    pid_t m_Model = -1, m_Mux = -1;
};

} // namespace

TEST_F(PanelRoadTest, WhatAProgramWritesShowsOnThePanel)
{
    Program program(m_Socket);
    ASSERT_TRUE(program.socket.IsValid());
    FP::FpControl& panel = program.control;
    // Requests double as the sign that the hub has taken the client.
    EXPECT_EQ("1.00", panel.GetVersion());
    EXPECT_EQ(1u, panel.GetOpenGearSlotId());
    EXPECT_FLOAT_EQ(12.0f, panel.GetOpenGearSlotVoltage());
    EXPECT_EQ(1u, panel.GetDisplayType());

    panel.ClearDisplay();
    panel.DisplayText("Kestrel IRD", 0, 0, false);
    // Column 2, row 1, inverse. The tilde is the frame end byte 0x7E, so this text arrives whole
    // only if it is escaped on the way.
    panel.DisplayText("Input ~ 1", 2, 1, true);
    panel.SetLed(FP::FpControl::LED_ERROR, true);
    panel.SetLed(FP::FpControl::LED_UID, false);
    panel.SetBrightness(200);
    EXPECT_TRUE(StatusHas("|Kestrel IRD                     |\n|  Input ~ 1                     |\n"));
    // Nine marks for the nine characters of "Input ~ 1", its spaces included.
    EXPECT_TRUE(StatusHas("|  #########                     |"));
    EXPECT_TRUE(StatusHas("led UID off\nled INPUT -\nled ERROR on\n"));
    EXPECT_TRUE(StatusHas("brightness 200\n"));
}

TEST_F(PanelRoadTest, PushesKeysAndASecondProgram)
{
    Program first(m_Socket);
    Program second(m_Socket);
    // An answer to each program shows that the hub has taken both, before any key or push is sent
    // that one of them could miss.
    EXPECT_EQ("1.00", first.control.GetVersion());
    EXPECT_EQ("1.00", second.control.GetVersion());

    Seen seen, seenSecond;
    first.control.SetKeyPressHandler(
        FP::FpControl::KeyDelegate_t(XP::INTERNAL::GetFunctorFactory(&Seen::OnKey).Bind<&Seen::OnKey>(&seen)));
    first.control.SetInitHandler(
        FP::FpControl::InitDelegate_t(XP::INTERNAL::GetFunctorFactory(&Seen::OnInit).Bind<&Seen::OnInit>(&seen)));
    // Only the second program subscribes, at a 1 second interval, to the temperature and one fan;
    // the key and init handlers sit on the first.
    second.control.SubscribeToStatusUpdates(
        1, true, {FP::FpControl::FAN_2},
        FP::FpControl::TemperatureDelegate_t(
            XP::INTERNAL::GetFunctorFactory(&Seen::OnTemperature).Bind<&Seen::OnTemperature>(&seenSecond)),
        FP::FpControl::FanDelegate_t(XP::INTERNAL::GetFunctorFactory(&Seen::OnFan).Bind<&Seen::OnFan>(&seenSecond)));
    EXPECT_TRUE(WaitUntil([&] { return seenSecond.Has("T2600") && seenSecond.Has("F1:3100"); }));
    EXPECT_TRUE(StatusHas("push 1s temperature fan2\n"));

    Keys("ENTER\ninit\n");
    // Waits for a count and then compares the whole list, so a wrong order or a duplicate among
    // the calls fails the test too.
    EXPECT_TRUE(WaitUntil([&] { return seen.Calls().size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"K6:1", "K6:2", "I"}), seen.Calls());

    // Both programs ask at once: each gets its own answer, whatever the other's relayed
    // request and answer look like on its link.
    unsigned int idFirst = 0, idSecond = 0;
    std::thread other([&] { idSecond = second.control.GetOpenGearSlotId(); });
    idFirst = first.control.GetOpenGearSlotId();
    // The join must come before idSecond is read, since the other thread writes it.
    other.join();
    EXPECT_EQ(1u, idFirst);
    EXPECT_EQ(1u, idSecond);
    // Asked at once with different answers due: a request that took the other program's
    // answer would show it (the version read as a slot id, or the slot byte as a version).
    for (int i = 0; i < 10; ++i) {
        std::string versionSecond;
        std::thread asker([&] { versionSecond = second.control.GetVersion(); });
        idFirst = first.control.GetOpenGearSlotId();
        asker.join();
        EXPECT_EQ(1u, idFirst) << i;
        EXPECT_EQ("1.00", versionSecond) << i;
    }

    second.control.UnsubscribeFromStatusUpdates();
    EXPECT_TRUE(StatusHas("push off\n"));
}
