// The command set against a fake link: the exact frames it sends, how it reads answers
// and pushes, and what its subscribers receive.
#include "panel/FpControl.h"

#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using PanelTest::Bytes;
using PanelTest::FakeAdapter;
using PanelTest::Frame;
using PanelTest::SliceOf;

namespace {

// Subscriber object: records every call as text.
struct Subscriber
{
    void OnTemperature(short t) { calls.push_back("T" + std::to_string(t)); }
    void OnFan(FP::FpControl::Fan_e fan, unsigned short speed)
    {
        calls.push_back("F" + std::to_string(fan) + ":" + std::to_string(speed));
    }
    void OnKey(FP::Key_e key, FP::KeyState_e state)
    {
        calls.push_back("K" + std::to_string(key) + ":" + std::to_string(state));
    }
    void OnInit() { calls.push_back("I"); }

    // The delegate is bound to this object's address, so the subscriber has to stay alive and in
    // place for as long as something can still be delivered to it.
    FP::FpControl::TemperatureDelegate_t Temperature()
    {
        return FP::FpControl::TemperatureDelegate_t(
            XP::INTERNAL::GetFunctorFactory(&Subscriber::OnTemperature).Bind<&Subscriber::OnTemperature>(this));
    }
    FP::FpControl::FanDelegate_t Fan()
    {
        return FP::FpControl::FanDelegate_t(
            XP::INTERNAL::GetFunctorFactory(&Subscriber::OnFan).Bind<&Subscriber::OnFan>(this));
    }
    FP::FpControl::KeyDelegate_t Key()
    {
        return FP::FpControl::KeyDelegate_t(
            XP::INTERNAL::GetFunctorFactory(&Subscriber::OnKey).Bind<&Subscriber::OnKey>(this));
    }
    FP::FpControl::InitDelegate_t Init()
    {
        return FP::FpControl::InitDelegate_t(
            XP::INTERNAL::GetFunctorFactory(&Subscriber::OnInit).Bind<&Subscriber::OnInit>(this));
    }

    // Kept without a lock: the tests that compare this list deliver on their own thread and read
    // it afterwards.
    std::vector<std::string> calls;
};

class FpControlTest : public ::testing::Test
{
protected:
    // Declared before the command set, which is constructed on it and is therefore destroyed
    // first.
    FakeAdapter adapter;
    FP::FpControl control{adapter};
    Subscriber subscriber;
};

} // namespace

TEST_F(FpControlTest, CommandsSendExactFrames)
{
    control.SetLed(FP::FpControl::LED_ERROR, true);
    control.SetLed(FP::FpControl::LED_UID, false);
    control.SetUnitStatus(FP::FpControl::UNIT_STATUS_ERROR);
    control.ClearDisplay();
    control.SetBrightness(0x7E);
    control.SetOpenGearFanState(true);
    control.SetOpenGearFanState(false);
    control.InvertFont(true);
    control.InvertFont(false);
    // On and off are not coded alike: SetLed and InvertFont send 0x01 for on and 0x02 for off,
    // while SetOpenGearFanState sends 0x01 and 0x00. ClearDisplay sends its op byte with no
    // payload.
    const std::vector<Frame> expected = {
        {'L', {0x03, 0x01}}, {'L', {0x01, 0x02}}, {'U', {0x02}}, {'0', {}},      {'B', {0x7E}},
        {'E', {0x01}},       {'E', {0x00}},       {'R', {0x01}}, {'R', {0x02}},
    };
    EXPECT_EQ(expected, adapter.sent);
    // The fake keeps frames that expect an answer in a separate list; none of these commands waits
    // for one.
    EXPECT_TRUE(adapter.requests.empty());
}

TEST_F(FpControlTest, DisplayTextWithAndWithoutInverse)
{
    control.DisplayText("Hi", 3, 1, true);
    // The position goes out as two frames ahead of the text. The inverse font is switched on
    // before them and off after the text, so text sent later is not inverted as well.
    const std::vector<Frame> inverted = {
        {'R', {0x01}}, {'X', {0x03}}, {'Y', {0x01}}, {'T', {0x48, 0x69}}, {'R', {0x02}},
    };
    EXPECT_EQ(inverted, adapter.sent);

    adapter.sent.clear();
    control.DisplayText("Hi", 3, 1, false);
    const std::vector<Frame> plain = {{'X', {0x03}}, {'Y', {0x01}}, {'T', {0x48, 0x69}}};
    EXPECT_EQ(plain, adapter.sent);
}

TEST_F(FpControlTest, SubscribeSendsFlagsAndRegistersHandlers)
{
    control.SubscribeToStatusUpdates(5, true, {FP::FpControl::FAN_1, FP::FpControl::FAN_3}, subscriber.Temperature(),
                                     subscriber.Fan());
    // A subscription first sends the same 0x00 frame as an unsubscribe, then the first argument
    // and a flag byte. Temperature is 0x01 and the three fans are 0x02, 0x04 and 0x08, so
    // temperature with FAN_1 and FAN_3 gives 0x01 + 0x02 + 0x08 = 0x0B.
    const std::vector<Frame> expected = {{'P', {0x00}}, {'P', {0x05, 0x0B}}};
    EXPECT_EQ(expected, adapter.sent);
    EXPECT_EQ(1u, adapter.handlers.count('F'));
    // Each fan pushes under its own op, 'F', 'G' or 'H', and a handler is registered only for the
    // fans asked for. FAN_2 was left out, so 'G' has none.
    EXPECT_EQ(0u, adapter.handlers.count('G'));
    EXPECT_EQ(1u, adapter.handlers.count('H'));
    EXPECT_EQ(1u, adapter.handlers.count('C'));

    adapter.sent.clear();
    // The fan value 7 is outside the known ones and adds no bit: 0x02 + 0x04 + 0x08 = 0x0E, with
    // 0x01 clear because temperature is off.
    control.SubscribeToStatusUpdates(
        1, false, {FP::FpControl::FAN_1, FP::FpControl::FAN_2, FP::FpControl::FAN_3, FP::FpControl::Fan_e(7)},
        subscriber.Temperature(), subscriber.Fan());
    const std::vector<Frame> allFans = {{'P', {0x00}}, {'P', {0x01, 0x0E}}};
    EXPECT_EQ(allFans, adapter.sent);

    adapter.sent.clear();
    control.SubscribeToStatusUpdates(255, true, {FP::FpControl::FAN_1, FP::FpControl::FAN_2, FP::FpControl::FAN_3},
                                     subscriber.Temperature(), subscriber.Fan());
    // 255 is the largest first argument that fits its single byte, and all four flags together
    // make 0x0F.
    EXPECT_EQ((Frame{'P', {0xFF, 0x0F}}), adapter.sent.back());
}

TEST_F(FpControlTest, SubscribeWithNothingToPushDoesNothing)
{
    // A first argument of 0, or neither temperature nor a fan, returns before anything happens:
    // not even the leading 0x00 frame goes out.
    control.SubscribeToStatusUpdates(0, true, {FP::FpControl::FAN_1}, subscriber.Temperature(), subscriber.Fan());
    control.SubscribeToStatusUpdates(5, false, {}, subscriber.Temperature(), subscriber.Fan());
    EXPECT_TRUE(adapter.sent.empty());
    EXPECT_TRUE(adapter.handlers.empty());
}

TEST_F(FpControlTest, PushesReachSubscribersUntilUnsubscribed)
{
    Subscriber second;
    control.SubscribeToStatusUpdates(5, true, {FP::FpControl::FAN_2}, subscriber.Temperature(), subscriber.Fan());
    // A second subscription replaces the first one's subscribers.
    control.SubscribeToStatusUpdates(5, true, {FP::FpControl::FAN_2}, second.Temperature(), second.Fan());

    // Temperatures are two bytes, high byte first, read as signed: 0x0A28 is 2600, and 0xFF38 is
    // 65336 - 65536 = -200.
    ASSERT_TRUE(adapter.Deliver('C', {0x0A, 0x28}));
    ASSERT_TRUE(adapter.Deliver('C', {0xFF, 0x38}));
    // Fan speeds have the same byte order but are unsigned: 0x0BB8 is 3000, and 0xFFFF stays 65535
    // instead of turning into -1.
    ASSERT_TRUE(adapter.Deliver('G', {0x0B, 0xB8}));
    ASSERT_TRUE(adapter.Deliver('G', {0xFF, 0xFF}));
    // Shorter than the record: ignored.
    ASSERT_TRUE(adapter.Deliver('C', {0x0A}));
    ASSERT_TRUE(adapter.Deliver('G', {}));
    EXPECT_TRUE(subscriber.calls.empty());
    // The 1 in "F1" is the enumerator value of FAN_2, not the number in its name. The two short
    // pushes left no entry.
    EXPECT_EQ((std::vector<std::string>{"T2600", "T-200", "F1:3000", "F1:65535"}), second.calls);

    adapter.sent.clear();
    control.UnsubscribeFromStatusUpdates();
    EXPECT_EQ((std::vector<Frame>{{'P', {0x00}}}), adapter.sent);
    // The handlers stay on the link and now call nobody.
    ASSERT_TRUE(adapter.Deliver('C', {0x0A, 0x28}));
    ASSERT_TRUE(adapter.Deliver('G', {0x0B, 0xB8}));
    EXPECT_EQ(4u, second.calls.size());
}

TEST_F(FpControlTest, KeysAndInit)
{
    // Deliver returns false while no handler is registered for an op; the 'K' handler first
    // appears with SetKeyPressHandler.
    EXPECT_FALSE(adapter.Deliver('K', {0x06, 0x01}));
    Subscriber second;
    control.SetKeyPressHandler(subscriber.Key());
    // Key subscribers add up, unlike status subscribers, where a new subscription replaces the
    // old: both objects get each key below.
    control.SetKeyPressHandler(second.Key());
    control.SetInitHandler(subscriber.Init());
    // Registering key and init subscribers is local to this side and sends the panel nothing.
    EXPECT_TRUE(adapter.sent.empty());

    ASSERT_TRUE(adapter.Deliver('K', {0x06, 0x01}));
    // The payload is the key byte, then the state byte: 0x48 is key 72, 0x02 is state 2.
    ASSERT_TRUE(adapter.Deliver('K', {0x48, 0x02}));
    ASSERT_TRUE(adapter.Deliver('K', {0x06})); // too short: ignored
    ASSERT_TRUE(adapter.Deliver('i', {}));
    EXPECT_EQ((std::vector<std::string>{"K6:1", "K72:2", "I"}), subscriber.calls);
    EXPECT_EQ((std::vector<std::string>{"K6:1", "K72:2"}), second.calls);

    control.ClearKeyPressHandler();
    control.ClearInitHandler();
    ASSERT_TRUE(adapter.Deliver('K', {0x06, 0x02}));
    ASSERT_TRUE(adapter.Deliver('i', {}));
    // Still the two keys and the init from before. Deliver finds its handlers after the clear, but
    // they have nobody left to call.
    EXPECT_EQ(3u, subscriber.calls.size());
}

// A subscriber that blocks inside its delivery until released, and may clear the key
// subscribers from inside it.
struct BlockingSubscriber
{
    // Holds the delivering thread here until the test sets the release flag, so the test can act
    // while a delivery is surely in progress. With clearInside set it takes no lock and returns at
    // once.
    void OnKey(FP::Key_e, FP::KeyState_e)
    {
        if (clearInside) {
            control->ClearKeyPressHandler(); // from inside a delivery: must not wait for itself
            return;
        }
        std::unique_lock<std::mutex> l(lock);
        inside = true;
        changed.notify_all();
        // The wait gives up the mutex while it sleeps, which lets the test take it to set the
        // flag. The predicate covers spurious wakeups and a release that comes before the wait.
        changed.wait(l, [&] { return released; });
        inside = false;
    }
    FP::FpControl::KeyDelegate_t Key()
    {
        return FP::FpControl::KeyDelegate_t(
            XP::INTERNAL::GetFunctorFactory(&BlockingSubscriber::OnKey).Bind<&BlockingSubscriber::OnKey>(this));
    }
    // Used only when clearInside is set, and must then be filled in before the first delivery.
    FP::FpControl* control = nullptr;
    bool clearInside = false;
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

TEST_F(FpControlTest, ClearingKeySubscribersWaitsForADeliveryInProgress)
{
    BlockingSubscriber blocking;
    control.SetKeyPressHandler(blocking.Key());
    // The delivery needs a thread of its own, because it does not return until this test releases
    // the subscriber.
    std::thread reader([&] { adapter.Deliver('K', {0x06, 0x01}); });
    {
        std::unique_lock<std::mutex> l(blocking.lock);
        // The clear may start only once the reader is inside the subscriber. Started earlier, it
        // could find no delivery in progress and return at once, and the check below would fail.
        ASSERT_TRUE(blocking.changed.wait_for(l, std::chrono::seconds(10), [&] { return blocking.inside; }));
    }
    // Atomic because the test reads it while the clearing thread may be writing it.
    std::atomic<bool> cleared(false);
    std::thread clearer([&] {
        control.ClearKeyPressHandler();
        cleared = true;
    });
    // Give the clearer the chance to return early; it must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared.load());
    {
        std::lock_guard<std::mutex> g(blocking.lock);
        // Set under the subscriber's lock, so the change cannot fall between its check of the flag
        // and its going to sleep, where the notification would be lost.
        blocking.released = true;
    }
    blocking.changed.notify_all();
    reader.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    // Read without the lock, which is fine once both threads are joined.
    EXPECT_FALSE(blocking.inside);

    // Cleared from inside a delivery, on the delivering thread: no wait, no call after it.
    BlockingSubscriber self;
    self.control = &control;
    self.clearInside = true;
    control.SetKeyPressHandler(self.Key());
    // Registered after the clearing subscriber, so it is next in line when the clear happens. Its
    // empty list shows that the clear also stops the rest of the delivery already under way.
    control.SetKeyPressHandler(subscriber.Key());
    ASSERT_TRUE(adapter.Deliver('K', {0x06, 0x01}));
    ASSERT_TRUE(adapter.Deliver('K', {0x06, 0x02}));
    EXPECT_TRUE(subscriber.calls.empty());
}

TEST_F(FpControlTest, RequestsReadTheirAnswers)
{
    adapter.answers['A'] = {0x07};
    // Four bytes of an IEEE float, high byte first: 0x41400000 has exponent 130 - 127 = 3 and
    // mantissa 1.5, so 1.5 * 8 = 12.
    adapter.answers['D'] = {0x41, 0x40, 0x00, 0x00};
    // Only the first byte counts for the display type; the 0x99 after it is ignored.
    adapter.answers['I'] = {0x02, 0x99};
    // The version ends at the first zero byte, so the trailing 0x41 is left out and "1.2" remains.
    // The later answer has no zero byte and is used whole.
    adapter.answers['V'] = {0x31, 0x2E, 0x32, 0x00, 0x41};
    EXPECT_EQ(7u, control.GetOpenGearSlotId());
    EXPECT_FLOAT_EQ(12.0f, control.GetOpenGearSlotVoltage());
    EXPECT_EQ(2u, control.GetDisplayType());
    EXPECT_EQ("1.2", control.GetVersion());
    const std::vector<Frame> expected = {{'A', {}}, {'D', {}}, {'I', {}}, {'V', {}}};
    EXPECT_EQ(expected, adapter.requests);
    EXPECT_EQ((std::vector<unsigned int>{1000, 1000, 1000, 1000}), adapter.timeouts);
    EXPECT_TRUE(adapter.sent.empty());

    adapter.answers['V'] = {0x32, 0x2E, 0x30};
    EXPECT_EQ("2.0", control.GetVersion());
}

TEST_F(FpControlTest, MissingOrShortAnswersGiveZero)
{
    // No answer has been set up, so each request fails. The caller gets a plain zero or an empty
    // string and cannot tell this from a panel that really answered 0.
    EXPECT_EQ(0u, control.GetOpenGearSlotId());
    EXPECT_EQ(0.0f, control.GetOpenGearSlotVoltage());
    EXPECT_EQ(0u, control.GetDisplayType());
    EXPECT_EQ("", control.GetVersion());

    adapter.answers['D'] = {0x41, 0x40, 0x00}; // three of four bytes
    EXPECT_EQ(0.0f, control.GetOpenGearSlotVoltage());
}
