// The screens: the lines their factories make, navigation masks, what the first and later
// showings do, one subscription per variable, and destruction while changes stream in.
#include "panel/BaseConfigScreen.h"
#include "panel/BaseNavScreen.h"
#include "panel/BaseStatusScreen.h"
#include "panel/DisplayLine.h"
#include "panel/FpClient.h"
#include "panel/IpLine.h"
#include "panel/ListLine.h"

#include "FrameworkServer.h"
#include "PanelTestSupport.h"
#include "sysenv/testing/SpawnInRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using PanelTest::CaptureDisplay;
using SysEnv::Testing::WaitUntil;
using Lines = std::vector<std::string>;

namespace {

FP::KeyState_t Key(FP::Key_e key)
{
    return FP::KeyState_t{key, FP::KEY_STATE_DOWN};
}

// The first two lines are bound to variables and the rest are fixed text, so StatusScreen(6) makes
// two bound lines and four fixed ones (i = 2 to 5). A count below 2 still gives the two bound
// lines.
class StatusScreen : public FP::BaseStatusScreen
{
public:
    explicit StatusScreen(int lines, const std::string& exitScreen = FP::NO_SCREEN) : m_Count(lines)
    {
        m_Menu.SetExitScreen(exitScreen);
    }
    // Unsubscribing has to happen here and not in the base destructor: by then the HandleEvent
    // override and the events counter would be gone while a change could still arrive.
    ~StatusScreen() override { DeInitialize(); }
    void BuildMenu() override
    {
        ++builds;
        CreateDisplayLine("Status:", "fptStatus", "0", "");
        CreateDisplayLine("Name:", "fptName", "0", "");
        for (int i = 2; i < m_Count; ++i)
            CreateDisplayLine("Fixed:", "text " + std::to_string(i), "");
    }
    void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                     const std::string& newValue, const Talon::CParam& extra) override
    {
        // The counter rises while the mutex is held and before the base handler runs. A test that
        // sees the new count and then takes the same mutex therefore waits until the handler has
        // finished, and can compare the display rows.
        XP::CMutexLock lock(GetScreenMutex());
        ++events;
        FP::BaseStatusScreen::HandleEvent(label, instance, oldValue, newValue, extra);
    }
    void SetEnterScreen(const std::string& screen) { m_EnterScreen = screen; }
    unsigned char Mask(int line) { return GetMenu()->GetBaseLine(line)->GetHoverNavMask(); }
    const Talon::CParam& Values() const { return m_Values; }
    const Talon::CParam& Names() const { return m_VariableNames; }

    int builds = 0;
    // Atomic because the tests poll it without taking the screen's mutex.
    std::atomic<int> events{0};

private:
    int m_Count;
};

class ConfigScreen : public FP::BaseConfigScreen
{
public:
    ConfigScreen() : FP::BaseConfigScreen(500, false) {}
    // Counts how often the lines are made and keeps the pointers the factories return, so that the
    // test can ask each line directly.
    void BuildMenu() override
    {
        ++builds;
        ip = CreateIpLine("IP:", "fptAddress", "0");
        list = CreateListLine("Mode:", "fptChoice", "0", std::vector<std::string>{"one", "two"}, "!");
        name = CreateStringLine("Name:", "fptName", ".0", 8, FP::StringLine::CHARSET_HOSTNAME);
    }
    // Replaces the base version with a counter. The test expects it to rise with every Initialize,
    // whereas builds stays at 1.
    void BaseConfigureMenu() override { ++configured; }
    const Talon::CParam& Values() const { return m_Values; }
    const Talon::CParam& Names() const { return m_VariableNames; }

    int builds = 0;
    int configured = 0;
    // These three are null until BuildMenu has run. They are borrowed: this class never deletes
    // them, and they must not be used after the screen is gone.
    FP::IpLine* ip = nullptr;
    FP::ListLine* list = nullptr;
    FP::StringLine* name = nullptr;
};

class NavScreen : public FP::BaseNavScreen
{
public:
    explicit NavScreen(const std::string& exitScreen) { m_Menu.SetExitScreen(exitScreen); }
    void BuildMenu() override
    {
        CreateLine("Network", "Network");
        CreateLine("Status", "Status");
    }
    // Runs the factories without Initialize, which is how the test gets entries that were made but
    // never shown.
    void MakeOnly() { BuildMenu(); }
};

// Adds one for each call that starts with the prefix; a call shorter than the prefix does not
// match. "Add " thus counts all subscriptions and "Add fptName .0" those of one variable.
int Count(const Lines& calls, const std::string& prefix)
{
    int n = 0;
    for (const std::string& c : calls)
        n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
}

} // namespace

TEST(StatusScreen, NavigationMaskAndEnter)
{
    CaptureDisplay display(20, 4);
    // The expected masks add up from single bits: 0x02 appears with six lines but not with five,
    // 0x04 when the enter name is anything but NO_SCREEN, and 0x40 when an exit screen is named.
    // The last case has all three: 0x02 + 0x04 + 0x40 = 0x46.
    struct Case
    {
        int lines;
        const char* exit;
        const char* enter; // nullptr: never set
        unsigned char mask;
    } cases[] = {
        {5, FP::NO_SCREEN, FP::NO_SCREEN, 0x00},
        {6, FP::NO_SCREEN, FP::NO_SCREEN, 0x02},
        {5, FP::NO_SCREEN, nullptr, 0x04}, // the empty name differs from "No Screen"
        {6, "Main", "Details", 0x46},
    };
    for (const Case& c : cases) {
        StatusScreen screen(c.lines, c.exit);
        screen.SetDisplay(&display);
        if (c.enter)
            screen.SetEnterScreen(c.enter);
        screen.Initialize();
        // The mask is a matter of the whole screen here, so every line, bound or fixed, must carry
        // the same one.
        for (int i = 0; i < c.lines; ++i)
            EXPECT_EQ(c.mask, screen.Mask(i)) << c.lines << " " << i;
        EXPECT_EQ(c.enter ? c.enter : "", screen.KeyPress(Key(FP::KEY_ENTER)));
        EXPECT_EQ(c.exit, screen.KeyPress(Key(FP::KEY_EXIT)));
        EXPECT_TRUE(screen.GetPoll());
        EXPECT_EQ(100, screen.GetPollTime());
    }
}

TEST(NavScreen, EntriesLeadToTheirScreens)
{
    CaptureDisplay display(20, 4);
    for (const char* exit : {FP::NO_SCREEN, "Main"}) {
        NavScreen screen(exit);
        screen.SetDisplay(&display);
        screen.Initialize();
        // The second showing must not append the entries again, or the count below would be 4.
        screen.Initialize();
        EXPECT_EQ(2, screen.GetMenu()->Count());
        const unsigned char mask = screen.GetMenu()->GetBaseLine(0)->GetHoverNavMask();
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address. The exit screen accounts for the difference of 0x40.
        EXPECT_EQ(exit == std::string("Main") ? 0x46 : 0x06, mask) << exit;
        EXPECT_EQ(">Network            ", display.Row(1));
        EXPECT_EQ("Network", screen.KeyPress(Key(FP::KEY_ENTER)));
        screen.KeyPress(Key(FP::KEY_DOWN));
        EXPECT_EQ("Status", screen.KeyPress(Key(FP::KEY_ENTER)));
        EXPECT_EQ(2000, screen.GetPollTime());
    }
    NavScreen unused(FP::NO_SCREEN);
    unused.MakeOnly(); // entries never handed to the menu go with the screen
}

TEST(ConfigScreen, FactoriesAndShowings)
{
    PanelTest::FrameworkServer server;
    ASSERT_TRUE(server.Ok());
    PanelTest::RecordingClient talon(server.Socket());
    FP::FpClient client(&talon);
    CaptureDisplay display(20, 4);
    {
        // The screen lives in its own block so that it dies before the client and the recorder,
        // whose list of calls is read once more afterwards.
        ConfigScreen screen;
        screen.SetClient(&client);
        screen.SetDisplay(&display);
        EXPECT_FALSE(screen.GetPoll());
        screen.Initialize();
        ASSERT_NE(nullptr, screen.ip);
        // Names appear in the order of BuildMenu. The index given as "0" and the one given as ".0"
        // must both end up with a single dot, as in fptName.0.
        EXPECT_EQ("[\"fptAddress.0\",\"fptChoice.0\",\"fptName.0\"]", screen.Names().Serialize());
        EXPECT_EQ("192.168.1.10", screen.Values()["fptAddress"][".0"].ToString());
        // Loaded once when added, then no longer reading by themselves.
        EXPECT_EQ("192.168.1.10", screen.ip->GetCurrentString());
        EXPECT_EQ("one", screen.list->GetCurrentString());
        EXPECT_FALSE(screen.ip->GetDbActive());
        // The 0x40 bit is expected although ConfigScreen itself names no exit screen.
        EXPECT_EQ(6 | 0x40, screen.ip->GetHoverNavMask());
        EXPECT_EQ(135 | 0x40, screen.ip->GetEditNavMask());
        EXPECT_EQ(167 | 0x40, screen.name->GetEditNavMask());
        EXPECT_EQ(">IP:192.168.1.10    ", display.Row(1));
        EXPECT_EQ(" Mode:one!          ", display.Row(2));

        // A second and third showing read again but neither build nor subscribe again.
        screen.KeyPress(Key(FP::KEY_DOWN));
        screen.Initialize();
        screen.Initialize();
        EXPECT_EQ(1, screen.builds);
        EXPECT_EQ(3, screen.configured);
        // The DOWN key had moved the cursor off the first line, so 0 shows that a new showing puts
        // it back.
        EXPECT_EQ(0, screen.GetMenu()->GetCursorIndex());
        const Lines calls = talon.Take();
        // One read per showing covers all three variables; reading them one by one would give nine
        // calls.
        EXPECT_EQ(3, Count(calls, "ReadVars talon.fp"));
        EXPECT_EQ(3, Count(calls, "Add "));
    }
    // Destroyed: exactly what was subscribed is removed.
    const Lines calls = talon.Take();
    // The whole list is compared, so the order of removal counts, and a further read or a second
    // removal would fail too.
    EXPECT_EQ((Lines{"Remove fptAddress .0", "Remove fptChoice .0", "Remove fptName .0"}), calls);
}

TEST(StatusScreen, OneSubscriptionPerVariableAndNoneAfterDeInitialize)
{
    PanelTest::FrameworkServer server;
    ASSERT_TRUE(server.Ok());
    PanelTest::RecordingClient talon(server.Socket());
    FP::FpClient client(&talon);
    CaptureDisplay display(20, 4);
    StatusScreen screen(3);
    screen.SetClient(&client);
    screen.SetDisplay(&display);
    for (int i = 0; i < 3; ++i) {
        // HandleEvent takes the same mutex, so no event can cut in while the screen is being built
        // and drawn.
        XP::CMutexLock lock(screen.GetScreenMutex());
        screen.Initialize();
    }
    EXPECT_EQ(1, screen.builds);
    EXPECT_EQ("[\"fptStatus.0\",\"fptName.0\"]", screen.Names().Serialize());
    EXPECT_EQ("ok", screen.Values()["fptStatus"][".0"].ToString());
    const Lines calls = talon.Take();
    EXPECT_EQ(3, Count(calls, "ReadVars talon.fp"));
    EXPECT_EQ(1, Count(calls, "Add fptName .0"));
    EXPECT_EQ(1, Count(calls, "Add fptStatus .0"));
    // Together with the two counts above, a total of two rules out a subscription for the fixed
    // third line.
    EXPECT_EQ(2, Count(calls, "Add "));
    {
        XP::CMutexLock lock(screen.GetScreenMutex());
        EXPECT_EQ(" Status:ok          ", display.Row(1));
    }

    // One change, one redraw (with the new value).
    server.Set("fptStatus", "alarm");
    ASSERT_TRUE(WaitUntil([&] { return screen.events.load() >= 1; }));
    server.Set("fptName", server.Get("fptName")); // unchanged: no event; a marker to wait on
    server.Set("fptName", "other");
    ASSERT_TRUE(WaitUntil([&] { return screen.events.load() >= 2; }));
    // The two events belong to "alarm" and "other"; one for the unchanged write would make three.
    EXPECT_EQ(2, screen.events.load());
    {
        XP::CMutexLock lock(screen.GetScreenMutex());
        EXPECT_EQ(" Status:alarm       ", display.Row(1));
    }
    // The destructor calls DeInitialize again when the test ends, so a second call has to be
    // harmless.
    screen.DeInitialize();
    server.Set("fptStatus", "after");
    server.Set("fptName", "after");
    EXPECT_EQ(2, screen.events.load());
}

TEST(StatusScreen, DestroyedWhileChangesStreamIn)
{
    PanelTest::ServerAndClient fixture;
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;
    CaptureDisplay display(20, 4);
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            // The running number makes each value new, since writing an unchanged value raises no
            // event.
            server.Set("fptStatus", "s" + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int events = 0;
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<StatusScreen> screen(new StatusScreen(2));
        screen->SetClient(&client);
        screen->SetDisplay(&display);
        {
            XP::CMutexLock lock(screen->GetScreenMutex());
            screen->Initialize();
        }
        // The result is ignored on purpose of the loop's shape: a round without an event merely
        // adds 0, and the final check asks for one event over all 20 rounds.
        WaitUntil([&] { return screen->events.load() > 0; }, 2000);
        // The counter is part of the screen, so it must be read before the reset.
        events += screen->events.load();
        screen.reset(); // unsubscribes, outside the screen's lock
    }
    stop = true;
    // The thread uses stop and server by reference and must end before they do; destroying a
    // std::thread that is still joinable would terminate the program.
    writer.join();
    EXPECT_GT(events, 0);
}
