// The whole road of the menu framework: a menu of display lines bound to variables of a
// framework server, drawn through DisplayHw -> FpControl -> FpAdapter -> serialmux ->
// pseudo-terminal -> panel model, keyed from the model's key FIFO through the keypad,
// refreshed by the client's wake-up timer. Checked on the model's status file.
#include "panel/DisplayHw.h"
#include "panel/DisplayLine.h"
#include "panel/FpAdapter.h"
#include "panel/FpClient.h"
#include "panel/FpControl.h"
#include "panel/Keypad.h"
#include "panel/MenuStyleBasic.h"

#include "FrameworkServer.h"

#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"
#include "IProcessRequests.h"
#include "sysenv/testing/SpawnInRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using SysEnv::Testing::WaitUntil;

namespace {

const int kDeadlineMs = 15000;

// The menu program: keys and timer polls go to the style under one mutex.
class Menu : public FP::IKeyPress, public XP::IProcessRequests
{
public:
    explicit Menu(FP::MenuStyleBasic& style) : m_Style(style) {}

    void OnKeyPress(FP::Key_e key) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Keys.push_back(key);
        m_Style.KeyPress(FP::KeyState_t{key, FP::KEY_STATE_DOWN});
    }
    void ProcessRequest(unsigned int) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        ++m_Polls;
        m_Style.DrawScreen(FP::DRAW_SCREEN_LINES);
    }
    void Draw()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Style.DrawScreen(FP::DRAW_SCREEN_ALL);
    }
    int Presses(FP::Key_e key)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        int n = 0;
        for (FP::Key_e k : m_Keys)
            n += k == key;
        return n;
    }
    int Polls()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Polls;
    }

private:
    std::mutex m_Lock;
    FP::MenuStyleBasic& m_Style;
    std::vector<FP::Key_e> m_Keys;
    int m_Polls = 0;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

class MenuRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Ok());
        const std::string root = server.Root();
        m_Status = root + "/var/run/fpmodel.status";
        m_Model = SysEnv::Testing::SpawnInRoot({FPMODEL_BINARY}, root);
        ASSERT_GT(m_Model, 0);
        struct stat st;
        ASSERT_TRUE(WaitUntil([&] { return lstat((root + "/dev/ttyPS1").c_str(), &st) == 0; }));
        m_Mux = SysEnv::Testing::SpawnInRoot({SERIALMUX_BINARY, "-f", "-d", "ttyPS1", "-b", "115200"}, root);
        ASSERT_GT(m_Mux, 0);
        const std::string socketPath = root + "/var/run/serialmux.ttyPS1.socket";
        ASSERT_TRUE(WaitUntil([&] { return stat(socketPath.c_str(), &st) == 0; }));
        m_Socket.reset(new XP::CStreamSocket(XP::CLocalSocketAddress(socketPath)));
        ASSERT_TRUE(m_Socket->IsValid());
        m_Adapter.reset(new FP::FpAdapter(*m_Socket));
        m_Control.reset(new FP::FpControl(*m_Adapter));
        ASSERT_EQ("1.00", m_Control->GetVersion()); // the hub has taken the client
    }
    void TearDown() override
    {
        m_Control.reset();
        m_Adapter.reset();
        m_Socket.reset();
        EXPECT_EQ(0, SysEnv::Testing::StopSpawned(m_Mux));
        EXPECT_EQ(0, SysEnv::Testing::StopSpawned(m_Model));
    }

    // Row r of the panel's display as the status shows it.
    std::string Row(unsigned int r)
    {
        std::istringstream in(Slurp(m_Status));
        std::string line;
        for (unsigned int i = 0; std::getline(in, line); ++i)
            if (i == r + 2)
                return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
        return std::string();
    }
    bool RowIs(unsigned int r, const std::string& text)
    {
        return WaitUntil([&] { return Row(r) == text; }, kDeadlineMs);
    }
    void Keys(const std::string& lines)
    {
        std::ofstream fifo(server.Root() + "/var/run/fpmodel.keys");
        fifo << lines << std::flush;
    }

    PanelTest::FrameworkServer server;
    std::string m_Status;
    pid_t m_Model = -1, m_Mux = -1;
    std::unique_ptr<XP::CStreamSocket> m_Socket;
    std::unique_ptr<FP::FpAdapter> m_Adapter;
    std::unique_ptr<FP::FpControl> m_Control;
};

namespace {

std::string Pad(const std::string& text)
{
    return text + std::string(32 - text.size(), ' ');
}

} // namespace

TEST_F(MenuRoadTest, AMenuOfServerValuesOnThePanel)
{
    Talon::CTalonClient talon("talon.fp", 10000, server.Socket());
    std::unique_ptr<FP::FpClient> client(new FP::FpClient(&talon));
    std::unique_ptr<FP::DisplayHw> display(new FP::DisplayHw(*m_Control, 32, 4));
    std::unique_ptr<FP::MenuStyleBasic> style(new FP::MenuStyleBasic());
    style->SetClient(client.get());
    style->SetDisplay(display.get());
    style->SetTitle("Kestrel Menu");
    const char* const bound[][2] = {{"Name:", "fptName"},   {"Level:", "fptLevel"}, {"Mode:", "fptMode"},
                                    {"Alpha:", "fptAlpha"}, {"Beta:", "fptBeta"},   {"Status:", "fptStatus"}};
    for (const auto& b : bound)
        style->AddLine(new FP::DisplayLine(b[1], client->GetUnitDbInstance()), b[0]);
    Menu menu(*style);
    std::unique_ptr<FP::Keypad> keypad(new FP::Keypad(*m_Control));
    keypad->SetCallback(&menu);
    keypad->StartThreads();
    unsigned int pollId = 0;
    ASSERT_TRUE(client->GetWakeUpTimer().AddEvent(&menu, 1000, pollId, true));
    menu.Draw();

    // Title, the marker on the first line, the symbols (hover mask 6) in the last three
    // columns of row 0, the down marker.
    EXPECT_TRUE(RowIs(0, Pad("          Kestrel Menu").substr(0, 29) + " $}")) << Row(0);
    EXPECT_TRUE(RowIs(1, Pad(">Name:unit")));
    EXPECT_TRUE(RowIs(2, Pad(" Level:5")));
    EXPECT_TRUE(RowIs(3, Pad(" Mode:1").substr(0, 30) + "v ")) << Row(3);

    // A value changed at the server shows with the next poll.
    server.Set("fptName", "changed");
    EXPECT_TRUE(RowIs(1, Pad(">Name:changed"))) << Row(1);
    EXPECT_GT(menu.Polls(), 0);

    // The marker moves, then the window scrolls with the up marker.
    Keys("DOWN\n");
    EXPECT_TRUE(RowIs(2, Pad(">Level:5"))) << Row(2);
    EXPECT_TRUE(RowIs(1, Pad(" Name:changed"))) << Row(1);
    Keys("DOWN\nDOWN\n");
    EXPECT_TRUE(RowIs(3, Pad(">Alpha:alpha").substr(0, 30) + "v ")) << Row(3);
    EXPECT_TRUE(RowIs(1, Pad(" Level:5").substr(0, 30) + "^ ")) << Row(1);

    // ENTER opens the line for editing: its first character in inverse video.
    Keys("ENTER\n");
    EXPECT_TRUE(WaitUntil([&] { return Slurp(m_Status).find("inverse\n|" + Pad("") + "|\n|" + Pad("") + "|\n|" +
                                                             Pad("") + "|\n|" + Pad("       #") + "|\n") !=
                                       std::string::npos; },
                          kDeadlineMs))
        << Slurp(m_Status);
    Keys("ENTER\n");
    EXPECT_TRUE(WaitUntil([&] { return Slurp(m_Status).find("inverse") == std::string::npos; }, kDeadlineMs))
        << Slurp(m_Status);

    // A held key repeats: the marker walks up and wraps.
    Keys("UP down\n");
    EXPECT_TRUE(WaitUntil([&] { return menu.Presses(FP::KEY_UP) >= 4; }, kDeadlineMs));
    Keys("UP up\n");
    const int held = menu.Presses(FP::KEY_UP);
    EXPECT_TRUE(WaitUntil([&] { return Row(0).find("Kestrel Menu") != std::string::npos; }, kDeadlineMs));
    EXPECT_LE(menu.Presses(FP::KEY_UP), held + 1);

    // Shutdown: the link's reader, the keypad, the timer events, then the rest.
    m_Adapter->Stop();
    keypad.reset();
    client->GetWakeUpTimer().RemoveEvent(pollId);
    client.reset();
    style.reset();
    display.reset();
}
