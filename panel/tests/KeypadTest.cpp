// The keypad: reports to presses with an injected clock and passes driven directly, then
// on its own thread behind a command set, including quiescing and destruction while the
// panel keeps reporting.
#include "panel/FpControl.h"
#include "panel/Keypad.h"

#include "PanelTestSupport.h"
#include "sysenv/testing/SpawnInRoot.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using PanelTest::FakeAdapter;
using SysEnv::Testing::WaitUntil;

namespace {

// Feeds key reports to a keypad and checks which presses reach its callback. The first tests run
// the watcher pass by hand on an injected clock, so hold times are exact and no thread is
// involved. The threaded ones start the keypad's own thread and push raw 'K' frames through the
// fake link and the command set. The callback is a recorder that stores key and thread names under
// a lock; in the threaded tests it is declared before the keypad, so it is still there when the
// keypad stops.
class Recorder : public FP::IKeyPress
{
public:
    void OnKeyPress(FP::Key_e key) override
    {
        char name[16] = {0};
        // Sixteen bytes hold the longest thread name Linux allows, its terminating zero included.
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> g(m_Lock);
        m_Keys.push_back(FP::GetKeyString(key));
        m_Threads.push_back(name);
        // Runs with the lock still held, so this function must not call Keys(), Threads() or
        // Count(), which would deadlock.
        if (onPress)
            onPress(key);
    }
    std::vector<std::string> Keys()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Keys;
    }
    std::vector<std::string> Threads()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Threads;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Keys.size();
    }
    // Set it before the keypad's thread starts, as it is read there while the setter takes no
    // lock.
    std::function<void(FP::Key_e)> onPress;

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Keys;
    std::vector<std::string> m_Threads;
};

FP::KeyState_t Down(FP::Key_e key)
{
    return FP::KeyState_t{key, FP::KEY_STATE_DOWN};
}

FP::KeyState_t Up(FP::Key_e key)
{
    return FP::KeyState_t{key, FP::KEY_STATE_UP};
}

class KeypadTest : public ::testing::Test
{
protected:
    // The recorder is declared after the keypad, but by the time this body runs all members are
    // constructed.
    KeypadTest() { pad.SetCallback(&recorder); }

    // One watcher pass at the given time (it waits up to 80 ms for a report).
    void PassAt(uint32_t ms)
    {
        now = ms;
        pad.KeypadWatcherRun();
    }

    FakeAdapter adapter;
    FP::FpControl control{adapter};
    uint32_t now = 1000;
    // The keypad asks this function for the time, so changing the member moves its clock. It needs
    // no lock because these tests stay on one thread.
    FP::Keypad pad{control, [this] { return now; }};
    Recorder recorder;
};

} // namespace

TEST_F(KeypadTest, AKeyDownIsOnePressAndKeyNoneIsNever)
{
    pad.HandleKeyPress(Down(FP::KEY_ENTER));
    pad.HandleKeyPress(Up(FP::KEY_ENTER));
    // Neither an unknown state nor KEY_NONE gives a press, and neither starts a hold: the passes
    // up to 1800 would otherwise show repeats.
    pad.HandleKeyPress(FP::KeyState_t{FP::KEY_UP, FP::KEY_STATE_UNKNOWN});
    pad.HandleKeyPress(Down(FP::KEY_NONE));
    PassAt(1000);
    PassAt(1600);
    PassAt(1700);
    PassAt(1800);
    EXPECT_EQ(std::vector<std::string>{"ENTER"}, recorder.Keys());
    pad.HandleKeyPress(Up(FP::KEY_NONE));
    // A key code the map did not hold is stored and pressed like any other.
    pad.HandleKeyPress(Down(static_cast<FP::Key_e>(200)));
    // Code 200 has no name, so the recorder stores "ERROR"; the press itself was delivered.
    EXPECT_EQ((std::vector<std::string>{"ENTER", "ERROR"}), recorder.Keys());
    pad.SetCallback(nullptr);
    // Without a callback the press goes nowhere, and the count stays at 2.
    pad.HandleKeyPress(Down(FP::KEY_DOWN));
    EXPECT_EQ(2u, recorder.Count());
}

TEST_F(KeypadTest, AHeldKeyRepeatsAfterMoreThan500ms)
{
    pad.HandleKeyPress(Down(FP::KEY_UP)); // hold starts at 1000
    PassAt(1500);                         // exactly 500 ms: not yet
    PassAt(1501);                         // more than 500 ms: repeating from the next pass
    // HandleKeyPress delivered this one press at once; the pass at 1501 only switches to
    // repeating.
    EXPECT_EQ(std::vector<std::string>{"UP"}, recorder.Keys());
    // From here each pass gives one press, whatever the time between them: 1502 and 1580 add two.
    PassAt(1502);
    PassAt(1580);
    EXPECT_EQ((std::vector<std::string>{"UP", "UP", "UP"}), recorder.Keys());

    // A second key while the first repeats: no press of its own; releasing the first
    // makes it the hold key, which repeats at once (the hold stays active).
    pad.HandleKeyPress(Down(FP::KEY_DOWN));
    PassAt(1600);
    EXPECT_EQ((std::vector<std::string>{"UP", "UP", "UP", "UP"}), recorder.Keys());
    pad.HandleKeyPress(Up(FP::KEY_UP));
    PassAt(1610);
    EXPECT_EQ("DOWN", recorder.Keys().back());
    EXPECT_EQ(5u, recorder.Count());

    // State 0 of the hold key stops the repeating without choosing another key.
    pad.HandleKeyPress(FP::KeyState_t{FP::KEY_DOWN, FP::KEY_STATE_UNKNOWN});
    PassAt(1700);
    PassAt(1800);
    EXPECT_EQ(5u, recorder.Count());
}

TEST_F(KeypadTest, QuiescingDropsReportsAndReleasesKeys)
{
    pad.HandleKeyPress(Down(FP::KEY_LEFT));
    // 600 ms into the hold, so LEFT is now repeating and the next pass would press it again if the
    // keypad were not quiesced.
    PassAt(1600);
    pad.SetQuiesce(true);
    PassAt(1700);
    PassAt(1800);
    EXPECT_EQ(std::vector<std::string>{"LEFT"}, recorder.Keys());
    pad.EnqueueKeyPress(FP::KEY_RIGHT, FP::KEY_STATE_DOWN);
    PassAt(1900);
    EXPECT_EQ(1u, recorder.Count());
    pad.SetQuiesce(false);
    // The report made while quiesced was discarded, not kept, so a single RIGHT follows. Unlike
    // HandleKeyPress, EnqueueKeyPress only queues; the pass below delivers it.
    pad.EnqueueKeyPress(FP::KEY_RIGHT, FP::KEY_STATE_DOWN);
    PassAt(2000);
    EXPECT_EQ((std::vector<std::string>{"LEFT", "RIGHT"}), recorder.Keys());
}

TEST(KeypadNames, KeysAndStates)
{
    // The rows take the ends of each run: digits from 8 to 17, small letters from 21 to 46,
    // capitals from 47 to 72. The values just outside, 73 and -1, give "ERROR".
    struct Case
    {
        int key;
        const char* name;
    } keys[] = {{0, "NONE"},  {1, "LEFT"},      {5, "EXIT"},     {7, "BACKSPACE"}, {8, "0"},
                {17, "9"},    {18, "REFRESH"},  {19, "DELETE"},  {20, "SPACEBAR"}, {21, "a"},
                {46, "z"},    {47, "A"},        {72, "Z"},       {73, "ERROR"},    {-1, "ERROR"}};
    for (const Case& c : keys)
        EXPECT_EQ(c.name, FP::GetKeyString(static_cast<FP::Key_e>(c.key))) << c.key;
    const char* states[] = {"Unknown", "Down", "Up", "ERROR"};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(states[s], FP::GetStateString(static_cast<FP::KeyState_e>(s)));

    timeval tv;
    gettimeofday(&tv, nullptr);
    // Multiplied in 64 bits and then cut to 32, so the value wraps as a 32-bit tick count does.
    const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + tv.tv_usec / 1000u);
    // The unsigned difference stays right across a wrap. A tick count behind the expected time
    // would come out as a huge number and fail.
    EXPECT_LT(FP::Keypad::GetTickCount() - expected, 1000u);
}

namespace {

PanelTest::Bytes K(FP::Key_e key, FP::KeyState_e state)
{
    return PanelTest::Bytes{static_cast<unsigned char>(key), static_cast<unsigned char>(state)};
}

} // namespace

TEST(KeypadThreaded, ReportsReachTheCallbackOnTheKeypadThread)
{
    FakeAdapter adapter;
    FP::FpControl control(adapter);
    Recorder recorder;
    FP::Keypad pad(control);
    pad.SetCallback(&recorder);
    // Six reports wait for the thread; the seventh is dropped.
    for (int i = 0; i < 3; ++i) {
        // Deliver already succeeds here, before the thread runs, because constructing the keypad
        // registers the key handler.
        ASSERT_TRUE(adapter.Deliver('K', K(FP::KEY_ENTER, FP::KEY_STATE_DOWN)));
        ASSERT_TRUE(adapter.Deliver('K', K(FP::KEY_ENTER, FP::KEY_STATE_UP)));
    }
    // Deliver still returns true, as it only tells that a handler was found; the missing "0" in
    // the list below shows the drop.
    ASSERT_TRUE(adapter.Deliver('K', K(FP::KEY_0, FP::KEY_STATE_DOWN)));
    pad.StartThreads();
    // By the third press the queue has room again. Sent earlier, the reports for KEY_9 could be
    // dropped as well.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 3; }));
    ASSERT_TRUE(adapter.Deliver('K', K(FP::KEY_9, FP::KEY_STATE_DOWN)));
    ASSERT_TRUE(adapter.Deliver('K', K(FP::KEY_9, FP::KEY_STATE_UP)));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 4; }));
    EXPECT_EQ((std::vector<std::string>{"ENTER", "ENTER", "ENTER", "9"}), recorder.Keys());
    for (const std::string& name : recorder.Threads())
        EXPECT_EQ("Talon-KeyPad", name);
}

TEST(KeypadThreaded, QuiesceFromAnyThreadWhileReportsAndRepeatsRun)
{
    FakeAdapter adapter;
    FP::FpControl control(adapter);
    Recorder recorder;
    FP::Keypad pad(control);
    // The callback itself quiesces and wakes the keypad now and then.
    std::atomic<int> presses(0);
    // Runs on the keypad's own thread, so SetQuiesce must not wait there for that same thread to
    // finish a press.
    recorder.onPress = [&](FP::Key_e) {
        if (++presses % 5 == 0) {
            pad.SetQuiesce(true);
            pad.SetQuiesce(false);
        }
    };
    pad.SetCallback(&recorder);
    pad.StartThreads();
    std::atomic<bool> stop(false);
    std::thread panel([&] {
        for (int i = 0; !stop; ++i) {
            // Walks through keys 1 to 6 and so never sends KEY_NONE, which gives no press.
            const FP::Key_e key = static_cast<FP::Key_e>(1 + i % 6);
            adapter.Deliver('K', K(key, FP::KEY_STATE_DOWN));
            if (i % 3 != 0) // some keys stay down and repeat
                adapter.Deliver('K', K(key, FP::KEY_STATE_UP));
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        pad.SetQuiesce(i % 2 == 0);
        if (i % 100 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pad.SetQuiesce(false);
    stop = true;
    panel.join();
    const std::size_t before = recorder.Count();
    // Keys left down by the panel thread would go on repeating and could keep the next key from
    // getting a press of its own.
    pad.SetQuiesce(true); // releases everything held
    pad.SetQuiesce(false);
    ASSERT_TRUE(adapter.Deliver('K', K(FP::KEY_EXIT, FP::KEY_STATE_DOWN)));
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> keys = recorder.Keys();
        // The panel thread sends EXIT too, so the last key alone proves nothing; the list must
        // also have grown.
        return keys.size() > before && keys.back() == "EXIT";
    }));
}

TEST(KeypadThreaded, KeypadsComeAndGoWhileThePanelReports)
{
    FakeAdapter adapter;
    FP::FpControl control(adapter);
    std::atomic<bool> stop(false);
    std::atomic<long> reports(0);
    Recorder recorder;
    {
        FP::Keypad first(control); // registers the 'K' handler before the panel starts
    }
    std::thread panel([&] {
        for (int i = 0; !stop; ++i) {
            adapter.Deliver('K', K(FP::KEY_DOWN, i % 2 ? FP::KEY_STATE_UP : FP::KEY_STATE_DOWN));
            ++reports;
        }
    });
    for (int round = 0; round < 40; ++round) {
        // Destroyed at the end of each round while the panel thread keeps delivering, so the
        // destructor has to stop the thread and cut off reports before the object goes.
        FP::Keypad pad(control);
        pad.SetCallback(&recorder);
        pad.StartThreads();
        const long seen = reports;
        // More than twenty further reports arrive while this keypad is alive, so it is destroyed
        // in the middle of traffic and not before any came.
        ASSERT_TRUE(WaitUntil([&] { return reports > seen + 20; }));
    }
    stop = true;
    panel.join();
    EXPECT_GT(recorder.Count(), 0u);
}
