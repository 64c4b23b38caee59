// The whole road of the menu framework: menus of lines bound to variables of a framework
// server, drawn through DisplayHw -> FpControl -> FpAdapter -> serialmux -> pseudo-terminal
// -> panel model, keyed from the model's key FIFO through the keypad, refreshed by the
// client's wake-up timer and by change events. Checked on the model's status file.
#include "panel/BaseConfigScreen.h"
#include "panel/BaseNavScreen.h"
#include "panel/BaseStatusScreen.h"
#include "panel/IpLine.h"
#include "panel/ListLine.h"
#include "panel/NumberLine.h"
#include "panel/WizardManager.h"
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

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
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

namespace {

// The menu program's screens: a main navigation screen, a configuration screen run as a
// wizard whose handler writes one transaction, and a status screen.
class MainScreen : public FP::BaseNavScreen
{
public:
    void BuildMenu() override
    {
        m_Menu.SetTitle("Main");
        CreateLine("Network", "Network");
        CreateLine("Status", "Status");
    }
};

class NetworkScreen : public FP::BaseConfigScreen
{
public:
    NetworkScreen() : FP::BaseConfigScreen(1000, false), wizard(&m_Menu) {}
    ~NetworkScreen() override { DeInitialize(); }

    void BuildMenu() override
    {
        m_Menu.SetTitle("Network");
        m_Menu.SetExitScreen("Main");
        std::vector<std::string> items;
        for (int i = 1; i <= 12; ++i)
            items.push_back("item" + std::to_string(i));
        ip = CreateIpLine("IP:", "fptAddress", "0");
        choice = CreateListLine("Ch:", "fptChoice", "0", items, "");
        name = CreateStringLine("Nm:", "fptName", "0", 8, FP::StringLine::CHARSET_HOSTNAME);
        level = new FP::NumberLine(false, 0.1, 1, 0.1);
        level->SetMinMax(0.0, 99.9);
        level->SetDbInfo("fptScaled", "0");
        level->SetDbActive(false);
        m_Menu.AddLine(level, "Lv:");
        for (FP::BaseLine* line : std::vector<FP::BaseLine*>{ip, choice, name, level})
            wizard.AddLine(line);
        wizard.SetWizardDoneHandler(XP::INTERNAL::GetFunctorFactory(&NetworkScreen::Apply)
                                        .Bind<&NetworkScreen::Apply>(this));
    }
    // The number line reads its scaled value itself.
    void BaseConfigureMenu() override { level->SetCurrentValueFromText(level->GetDbValue()); }
    void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                     const std::string& newValue, const Talon::CParam& extra) override
    {
        XP::CMutexLock lock(GetScreenMutex());
        FP::BaseConfigScreen::HandleEvent(label, instance, oldValue, newValue, extra);
    }
    Talon::CRet Apply()
    {
        Talon::CTxn txn;
        const double tenths = std::round(std::stod(level->GetCurrentString()) / 0.1);
        txn.AddOp(Talon::COp("fptAddress", ".0", ip->GetCurrentString()));
        txn.AddOp(Talon::COp("fptChoice", ".0", choice->GetKey()));
        txn.AddOp(Talon::COp("fptName", ".0", name->GetCurrentString()));
        txn.AddOp(Talon::COp("fptScaled", ".0", std::to_string(static_cast<long long>(tenths))));
        return m_Client->SendTxn(FPUSER, txn);
    }

    FP::WizardManager wizard;
    FP::IpLine* ip = nullptr;
    FP::ListLine* choice = nullptr;
    FP::StringLine* name = nullptr;
    FP::NumberLine* level = nullptr;
};

class StatusPage : public FP::BaseStatusScreen
{
public:
    ~StatusPage() override { DeInitialize(); }
    void BuildMenu() override
    {
        m_Menu.SetTitle("Status");
        m_Menu.SetExitScreen("Main");
        CreateScrollLine("a status text longer than any row of the panel, to be scrolled");
        CreateDisplayLine("St:", "fptStatus", "0", "");
        CreateDisplayLine("Nm:", "fptName", "0", "");
    }
    void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                     const std::string& newValue, const Talon::CParam& extra) override
    {
        XP::CMutexLock lock(GetScreenMutex());
        ++events;
        FP::BaseStatusScreen::HandleEvent(label, instance, oldValue, newValue, extra);
    }
    std::atomic<int> events{0};
};

// Keys (keypad thread) and polls (timer thread) under the program's switch lock and the
// current screen's "ScreenMutex"; a screen is left (DeInitialize) outside its mutex.
class MenuProgram : public FP::IKeyPress, public XP::IProcessRequests
{
public:
    MenuProgram(FP::FpClient& client, FP::Display& display) : m_Display(display)
    {
        m_Screens["Main"] = &main;
        m_Screens["Network"] = &network;
        m_Screens["Status"] = &status;
        for (auto& s : m_Screens) {
            s.second->SetName(s.first);
            s.second->SetClient(&client);
            s.second->SetDisplay(&display);
        }
    }
    void Start()
    {
        std::lock_guard<std::mutex> g(m_SwitchLock);
        m_Current = &main;
        XP::CMutexLock lock(main.GetScreenMutex());
        main.Initialize();
    }
    void Stop()
    {
        std::lock_guard<std::mutex> g(m_SwitchLock);
        if (m_Current)
            m_Current->DeInitialize();
        m_Current = nullptr;
    }
    void OnKeyPress(FP::Key_e key) override
    {
        std::lock_guard<std::mutex> g(m_SwitchLock);
        Handle(key);
        ++handled;
    }
    void Handle(FP::Key_e key)
    {
        if (!m_Current)
            return;
        const FP::KeyState_t state{key, FP::KEY_STATE_DOWN};
        std::string next;
        {
            XP::CMutexLock lock(m_Current->GetScreenMutex());
            next = m_Current == &network ? network.wizard.HandleKeyPress(state, &m_Display) : m_Current->KeyPress(state);
        }
        std::map<std::string, FP::BaseScreen*>::const_iterator it = m_Screens.find(next);
        if (it == m_Screens.end() || it->second == m_Current)
            return;
        m_Current->DeInitialize();
        m_Current = it->second;
        XP::CMutexLock lock(m_Current->GetScreenMutex());
        m_Current->Initialize();
    }
    void ProcessRequest(unsigned int) override
    {
        std::lock_guard<std::mutex> g(m_SwitchLock);
        if (!m_Current || !m_Current->GetPoll())
            return;
        XP::CMutexLock lock(m_Current->GetScreenMutex());
        m_Current->DrawScreen();
    }

    MainScreen main;
    NetworkScreen network;
    StatusPage status;
    std::atomic<int> handled{0};

private:
    FP::Display& m_Display;
    std::mutex m_SwitchLock;
    FP::BaseScreen* m_Current = nullptr;
    std::map<std::string, FP::BaseScreen*> m_Screens;
};

} // namespace

TEST_F(MenuRoadTest, ScreensWizardAndEventsOnThePanel)
{
    Talon::CTalonClient talon("talon.fp", 10000, server.Socket());
    Talon::CTalonClient other("talon.uigate", 10000, server.Socket());
    std::unique_ptr<FP::FpClient> client(new FP::FpClient(&talon));
    std::unique_ptr<FP::DisplayHw> display(new FP::DisplayHw(*m_Control, 32, 4));
    std::unique_ptr<MenuProgram> program(new MenuProgram(*client, *display));
    std::unique_ptr<FP::Keypad> keypad(new FP::Keypad(*m_Control));
    keypad->SetCallback(program.get());
    keypad->StartThreads();
    unsigned int pollId = 0;
    ASSERT_TRUE(client->GetWakeUpTimer().AddEvent(program.get(), 1000, pollId, true));
    program->Start();
    auto rowHas = [&](unsigned int r, const std::string& text) {
        return WaitUntil([&] { return Row(r).find(text) != std::string::npos; }, kDeadlineMs);
    };
    auto statusHas = [&](const std::string& text) {
        return WaitUntil([&] { return Slurp(m_Status).find(text) != std::string::npos; }, kDeadlineMs);
    };
    auto read = [&](const char* label) { return other.ReadVar("talon.uigate", label, ".0", true).Val().ToString(); };
    // One key at a time, each handled before the next: the keypad queues only 6 reports.
    // A message shown while a key is handled is looked for before the key's end.
    auto press = [&](const std::string& names, const std::vector<std::string>& shown = {}) {
        std::istringstream in(names);
        std::string name;
        while (in >> name) {
            const int before = program->handled.load();
            Keys(name + "\n");
            if (in.peek() == EOF) {
                for (const std::string& text : shown) {
                    EXPECT_TRUE(WaitUntil([&] { return Slurp(m_Status).find(text) != std::string::npos; },
                                          kDeadlineMs))
                        << text << "\n" << Slurp(m_Status);
                }
            }
            ASSERT_TRUE(WaitUntil([&] { return program->handled.load() > before; }, kDeadlineMs)) << name;
        }
    };

    // Main: the marker and the symbols of ENTER and more (mask 6) in row 0.
    EXPECT_TRUE(rowHas(0, "Main")) << Row(0);
    EXPECT_TRUE(RowIs(1, Pad(">Network")));
    EXPECT_EQ(" $}", Row(0).substr(29));

    // ENTER opens the configuration screen; its lines also show EXIT's symbol (0x40).
    press("ENTER");
    EXPECT_TRUE(RowIs(1, Pad(">IP:192.168.1.10")));
    EXPECT_TRUE(rowHas(0, "Network"));
    EXPECT_TRUE(RowIs(0, Row(0).substr(0, 29) + "`$}")) << Row(0);
    EXPECT_TRUE(RowIs(2, Pad(" Ch:item1")));
    EXPECT_TRUE(rowHas(3, " Nm:unit___"));

    // The wizard: the address in three-digit octets with the inverse cell, the choice
    // keyed 10, a typed name, the scaled number; ENTER on the last applies them all.
    press("ENTER");
    EXPECT_TRUE(RowIs(1, Pad(" IP:192.168.001.010"))) << Row(1);
    EXPECT_TRUE(statusHas("inverse\n|" + Pad("") + "|\n|    #"));
    press("DOWN ENTER UP ENTER RIGHT RIGHT RIGHT RIGHT x ENTER UP");
    EXPECT_TRUE(rowHas(3, " Lv:22.5")) << Slurp(m_Status);
    press("ENTER", {"Applying Changes..."});
    EXPECT_TRUE(WaitUntil([&] { return read("fptScaled") == "225"; }, kDeadlineMs)) << read("fptScaled");
    EXPECT_EQ("92.168.1.10", read("fptAddress"));
    EXPECT_EQ("10", read("fptChoice"));
    EXPECT_EQ("unitx", read("fptName"));
    EXPECT_TRUE(rowHas(3, ">Lv:22.5")) << Slurp(m_Status); // redrawn by the change events

    // A value out of the server's range: refused as a whole, "Invalid Input".
    press("ENTER UP UP UP UP ENTER", {"Applying Changes...", "Invalid Input", "Changes Discarded"});
    EXPECT_EQ("225", read("fptScaled"));
    EXPECT_EQ("unitx", read("fptName"));

    // EXIT inside the wizard discards: the lines reload from the server.
    press("UP UP UP ENTER DOWN ENTER EXIT", {"Back Button Pressed"});
    EXPECT_TRUE(rowHas(1, "IP:92.168.1.10 ")) << Slurp(m_Status);
    EXPECT_EQ("92.168.1.10", read("fptAddress"));

    // EXIT back to the main screen, on to the status screen: another client's change
    // redraws it, and RIGHT scrolls its long line.
    press("EXIT");
    EXPECT_TRUE(RowIs(1, Pad(">Network")));
    press("DOWN ENTER");
    EXPECT_TRUE(rowHas(0, "Status"));
    EXPECT_TRUE(rowHas(3, "Nm:unitx")) << Slurp(m_Status);
    EXPECT_EQ("` }", Row(0).substr(29)); // mask 0x44: EXIT and ENTER lead on
    const int before = program->status.events.load();
    ASSERT_TRUE(other.SendOp("talon.uigate", "fptName", ".0", "remote").Success());
    EXPECT_TRUE(rowHas(3, "Nm:remote")) << Slurp(m_Status);
    EXPECT_GT(program->status.events.load(), before);
    EXPECT_TRUE(rowHas(1, " a status text longer"));
    press("RIGHT RIGHT");
    EXPECT_TRUE(rowHas(1, " status text longer than")) << Row(1);

    // Shutdown: the link's reader, the keypad, the timer events, then the rest.
    m_Adapter->Stop();
    keypad.reset();
    client->GetWakeUpTimer().RemoveEvent(pollId);
    program->Stop();
    client.reset();
    program.reset();
    display.reset();
}
