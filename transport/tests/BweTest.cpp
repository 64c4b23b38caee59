// Bandwidth estimation: trains and their rate, statistics samples, congestion, the estimate,
// the two running minima; on the sending side the probe bursts and the application's events.
#include "bwe/Bwe.h"
#include "platform/SeqSet.h"
#include "platform/Time.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "support/SendSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace zltp {
namespace {

using testing::Drain;
using testing::QueueOnlySession;
using testing::Queued;
using testing::ReleaseAll;
using testing::SessionPtr;

// An estimator on a clock of the test's own.
class Estimator {
public:
    // BweNew gets a pointer to m_Base, and Advance works only because the estimator keeps reading
    // its time base through that pointer. The wrapper therefore has to stay where it is for as
    // long as the estimator lives; a copy would also delete the same estimator twice.
    Estimator()
    {
        TimeNowMono(&m_Base);
        m_Bwe = BweNew(&m_Base);
    }
    ~Estimator() { BweDelete(m_Bwe); }
    Bwe* operator->() { return m_Bwe; }
    Bwe* get() { return m_Bwe; }
    // Moves the base into the past instead of the clock into the future: the time since the base
    // grows by ms at once, with no sleeping. The work is done in whole microseconds so that the
    // borrow between tv_sec and tv_usec comes out right.
    void Advance(uint32_t ms)
    {
        const int64_t us = TimeUs(m_Base) - static_cast<int64_t>(ms) * 1000;
        m_Base.tv_sec = static_cast<time_t>(us / 1000000);
        m_Base.tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    // The defaults describe a quiet path: no loss, 20 ms round trip and a full period of 1000000
    // us. A full period matters, because shorter ones are averaged with what came before, and a
    // test that wants its rate stored as given must keep it.
    void Push(uint32_t rate, uint32_t loss = 0, uint32_t rtt = 20, uint32_t period = 1000000)
    {
        BweStatSample s = {};
        s.rate = rate;
        s.loss = loss;
        s.rtt = rtt;
        s.period = period;
        BwePushStatSample(m_Bwe, s);
    }

private:
    struct timeval m_Base;
    Bwe* m_Bwe;
};

// Arrival is split into seconds and microseconds, while departure stays one number in
// milliseconds. The two clocks are unrelated: departure decides where a train ends, arrival gives
// its spread.
BweTrainEntry Entry(uint32_t arrivalUs, uint32_t departure, uint32_t length = 1400)
{
    return BweTrainEntry{arrivalUs / 1000000, arrivalUs % 1000000, length, departure};
}

TEST(BweTrainTest, TrainsMeasureTheirSpreadAndRestartWhenTooShort)
{
    Estimator e;
    // Departures run 100, 101, 102 and round again, so none is 3 ms past the first and all ten
    // packets stay in one train without a rate being worked out yet.
    for (uint32_t i = 0; i < 10; ++i)
        BweTrainSample(e.get(), Entry(5000000 + i * 1000, 100 + (i % 3)));
    EXPECT_FALSE(e->hasProbeRate);
    // This packet only closes the train. Its own arrival at 5020000 is left out of the spread,
    // which runs from 5000000 to 5009000; the first packet's bytes do not count either, hence nine
    // lengths for ten packets.
    BweTrainSample(e.get(), Entry(5020000, 103));  // departs 3 ms after the first
    ASSERT_TRUE(e->hasProbeRate);
    EXPECT_EQ(e->probeRate, 1400000u);  // 9 x 1400 bytes over 9000 us
    EXPECT_EQ(e->trainCount, 0);

    Estimator shortTrain;
    // Five packets are too few for a rate even though departure 53 ends the train; the eight used
    // further down are enough.
    for (uint32_t i = 0; i < 5; ++i)
        BweTrainSample(shortTrain.get(), Entry(1000 + i * 100, 50));
    BweTrainSample(shortTrain.get(), Entry(2000, 53));
    EXPECT_FALSE(shortTrain->hasProbeRate);
    EXPECT_EQ(shortTrain->trainCount, 1);  // restarted with the late packet as its first

    // Zero spread, twice; and 127 packets within a microsecond saturate.
    Estimator zero;
    // The first train departs at 10 and is closed by 13, the second departs at 20 and is closed by
    // 23. All eight arrivals are equal, so a plain division would be by zero; a fixed figure
    // stands in for it.
    for (int train = 0; train < 2; ++train) {
        for (uint32_t i = 0; i < 8; ++i)
            BweTrainSample(zero.get(), Entry(7000, 10 + 10 * train));
        BweTrainSample(zero.get(), Entry(8000, 13 + 10 * train));
        EXPECT_EQ(zero->probeRate, 104857600u);
    }
    std::vector<BweTrainEntry> burst;
    // 126 x 1400 bytes in 1 us is 176400000000 bytes per second, far beyond 32 bits, so the result
    // is held at the largest signed value. A single packet has no spread at all and gives 0.
    for (uint32_t i = 0; i < 127; ++i)
        burst.push_back(Entry(i == 126 ? 1 : 0, 0));
    EXPECT_EQ(BweTrainRate(burst.data(), 127), 0x7FFFFFFFu);
    EXPECT_EQ(BweTrainRate(burst.data(), 1), 0u);

    // Arrivals that went backwards give no figure, and no probe rate of 0.
    Estimator backwards;
    // Arrivals fall from 9000 to 8993, a spread of -7 us, which as an unsigned number would be
    // huge.
    for (uint32_t i = 0; i < 8; ++i)
        BweTrainSample(backwards.get(), Entry(9000 - i, 10));
    BweTrainSample(backwards.get(), Entry(9500, 13));
    EXPECT_FALSE(backwards->hasProbeRate);
}

TEST(BweSampleTest, ShortPeriodsAreSmoothedAndTheFirstHalved)
{
    Estimator e;
    // Half-second periods are averaged with the sample before, and the first counts as following
    // 0: (0 + 1000) / 2 = 500, then (500 + 1000) / 2 = 750.
    e.Push(1000, 0, 20, 500000);
    EXPECT_EQ(e->samples[0].rate, 500u);
    e.Push(1000, 0, 20, 500000);
    EXPECT_EQ(e->samples[1].rate, 750u);
    // 750 + 4000000000 still fits 32 bits, but only just; the expected mean is 2000000375.
    e.Push(4000000000u, 0, 20, 500000);  // no 32-bit overflow in the mean
    EXPECT_EQ(e->samples[2].rate, 2000000375u);
    EXPECT_EQ(e->samples[2].index, 2u);
    // With the three above this makes 73 samples, numbered 0 to 72. The array keeps the newest at
    // its end, and the index goes on counting after old samples have dropped out.
    for (int i = 0; i < 70; ++i)
        e.Push(10);
    EXPECT_EQ(e->sampleCount, kBweSamples);
    EXPECT_EQ(e->samples[kBweSamples - 1].index, 72u);
}

TEST(BweSampleTest, Congestion)
{
    // Samples go in from left to right and the last one decides. Over a loss minimum of 10, 120
    // congests and 100 does not; over 0 the limit lies at 50. A round trip may rise by 100 from 80
    // and by 200 from 300, and one more congests.
    struct Case {
        std::vector<uint32_t> losses;
        std::vector<uint32_t> rtts;
        bool congested;
    } cases[] = {
        {{10, 120}, {20, 20}, true},
        {{10, 100}, {20, 20}, false},
        {{0, 60}, {20, 20}, true},
        {{0, 50}, {20, 20}, false},
        {{60}, {20}, false},   // the first sample is its own loss minimum
        {{120}, {20}, false},
        {{0, 0}, {80, 181}, true},
        {{0, 0}, {80, 180}, false},
        {{0, 0}, {300, 501}, true},
        {{0, 0}, {300, 500}, false},
    };
    for (const Case& k : cases) {
        Estimator e;
        for (size_t i = 0; i < k.losses.size(); ++i)
            e.Push(1000000, k.losses[i], k.rtts[i]);
        EXPECT_EQ(e->congested != 0, k.congested) << k.losses.back() << " " << k.rtts.back();
        EXPECT_EQ(e->state, k.congested ? BWE_CONGESTED : BWE_INITIAL);
    }
}

TEST(BweEstimateTest, FromPeakProbeAndState)
{
    Estimator none;
    EXPECT_EQ(BweEstimate(none.get()), 0u);

    // With a peak of 1000000: no probe gives twice the peak; a probe of 1600000 gives the mean,
    // 1300000; one of 900000, below the peak, is taken itself; for 5000000 the mean would be
    // 3000000, so twice the peak caps it.
    struct Case {
        int probe;  // -1: none
        uint32_t expected;
    } cases[] = {{-1, 2000000}, {1600000, 1300000}, {900000, 900000}, {5000000, 2000000}};
    for (const Case& k : cases) {
        Estimator e;
        e.Push(1000000);
        if (k.probe >= 0)
            BweUpdatePpm(e.get(), static_cast<uint32_t>(k.probe));
        EXPECT_EQ(BweEstimate(e.get()), k.expected) << k.probe;
    }

    // After congestion (state 1): a quarter of the way from the last rate to the peak.
    Estimator after;
    after.Push(1000000);
    // Loss 60 over a minimum of 0 congests, and the clean sample after it moves the state on to
    // after-congestion.
    after.Push(600000, 60);
    after.Push(600000, 0);
    EXPECT_EQ(after->state, BWE_AFTER_CONGESTION);
    EXPECT_EQ(BweEstimate(after.get()), 600000u);  // still flagged until a train arrives
    // 600000 + (1000000 - 600000) / 4 = 700000. The high probe clears the flag but does not set
    // the figure.
    BweUpdatePpm(after.get(), 5000000);
    EXPECT_EQ(BweEstimate(after.get()), 700000u);

    Estimator lossy;
    lossy.Push(1000000);
    // Loss 51 is one past the limit. While congested, the last rate stands, however high the
    // probe.
    lossy.Push(400000, 51);
    BweUpdatePpm(lossy.get(), 5000000);
    EXPECT_EQ(BweEstimate(lossy.get()), 400000u);

    Estimator peakLoss;  // a peak measured with loss is taken as it is
    peakLoss.Push(1000000, 6);
    EXPECT_EQ(BweEstimate(peakLoss.get()), 1000000u);

    Estimator huge;  // twice a peak near the top of 32 bits
    // Doubled, this is 4000000000, which fits an unsigned 32-bit number but not a signed one, so
    // it is cut to 0x7FFFFFFF.
    huge.Push(2000000000u);
    EXPECT_EQ(BweEstimate(huge.get()), 0x7FFFFFFFu);
}

TEST(BweFilterTest, RunningMinimaForgetAfterTheirWindows)
{
    Estimator e;
    BweUpdatePpm(e.get(), 1000);
    // At 30 s the minimum of 1000 still holds against 5000; at 61 s it has aged out and 5000 takes
    // over.
    e.Advance(30000);
    BweUpdatePpm(e.get(), 5000);
    EXPECT_EQ(e->probeRate, 1000u);
    e.Advance(31000);
    BweUpdatePpm(e.get(), 5000);
    EXPECT_EQ(e->probeRate, 5000u);

    e.Push(1000000, 5);
    // The loss minimum has a shorter memory: 5 still counts after 5 s and is gone after 11 s.
    e.Advance(5000);
    e.Push(1000000, 50);
    EXPECT_EQ(e->lossMin, 5u);
    e.Advance(6000);
    e.Push(1000000, 50);
    EXPECT_EQ(e->lossMin, 50u);
}

// ---- Sending side ----------------------------------------------------------------------

void HoldStream(Session* s, uint32_t first, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        Pack* p = PackNew(100, first + i, first + i);
        p->type = PACK_DATA;
        p->session = s;
        p->payloadOffset = kStagingSize;
        p->payloadLength = 100;
        // This reference only covers the hand-over. After the release below, the send buffer's own
        // reference keeps the pack alive for the test.
        PackRef(p);
        SndBufferAppendPack(s->channels[0].sndBuffer, p);
        PackRelease(p);
    }
}

std::mutex g_CaptureMutex;
std::vector<std::vector<uint8_t>> g_Captured;

// Reports the whole length as sent, so the caller sees success while nothing reaches the network.
int CaptureSendto(int, const void* bytes, int length, const struct sockaddr*, socklen_t)
{
    std::lock_guard<std::mutex> lock(g_CaptureMutex);
    const auto* p = static_cast<const uint8_t*>(bytes);
    g_Captured.emplace_back(p, p + length);
    return length;
}

TEST(PerformPpmTest, BurstOfSixteenFromTheHeldNacksWithProbeBits)
{
    SessionPtr s = QueueOnlySession({0});
    HoldStream(s.get(), 10, 20);
    for (uint32_t n : {11u, 13u, 15u, 40u})  // 40 is no longer held
        SeqSetInsert(s->nackList, n);
    Channel* c = &s->channels[0];
    EXPECT_EQ(PerformPpm(s.get(), c), 16);
    EXPECT_EQ(c->probeCount.load(), 16);
    auto queued = Drain(s->ports[0]);
    ASSERT_EQ(queued.size(), 16u);
    // Three packets fill sixteen places by going round: 11 is queued six times, 13 and 15 five
    // times each.
    const uint32_t order[] = {11, 13, 15};
    for (size_t i = 0; i < queued.size(); ++i)
        EXPECT_EQ(queued[i].pack->streamSeqno, order[i % 3]) << i;

    // The 16 transmissions that follow carry the probe bit, the 17th does not.
    s->socketOps.sendto = CaptureSendto;
    s->socketOps.useSelect = nullptr;
    g_Captured.clear();
    for (const Queued& q : queued)
        ASSERT_TRUE(PortSendOne(&s->ports[0], q.pack, q.channel));
    Pack* after = PackNew(10, 99, 99);
    after->type = PACK_DATA;
    after->session = s.get();
    after->payloadOffset = kStagingSize;
    after->payloadLength = 10;
    PackRef(after);
    ASSERT_TRUE(PortSendOne(&s->ports[0], after, 0));
    ASSERT_EQ(g_Captured.size(), 17u);
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ((g_Captured[i][0] & 0x20) != 0, i < 16) << i;

    // Packets are held but none is reported missing, so there is nothing to resend as a probe, and
    // the counter must stay 0 or later ordinary data would carry the bit.
    SessionPtr empty = QueueOnlySession({0});
    HoldStream(empty.get(), 10, 5);
    EXPECT_EQ(PerformPpm(empty.get(), &empty->channels[0]), 0);
    EXPECT_EQ(empty->ports[0].queue->count.load(), 0);
    EXPECT_EQ(empty->channels[0].probeCount.load(), 0);
}

TEST(PerformPpmTest, CheckedAtMostOncePerThirtySeconds)
{
    SessionPtr s = QueueOnlySession({0});
    HoldStream(s.get(), 0, 4);
    SeqSetInsert(s->nackList, 2);
    Channel* c = &s->channels[0];
    // Draining after each call makes the count that of this one ACK.
    auto queuedAfter = [&](uint32_t now) {
        BweAfterAck(s.get(), now);
        auto queued = Drain(s->ports[0]);
        const size_t n = queued.size();
        ReleaseAll(queued);
        return n;
    };
    // The wait must be longer than 30000 ms: counted from 0, 30000 is not enough and 30001 is. The
    // next call, at 60001, is again exactly 30000 after the burst.
    EXPECT_EQ(queuedAfter(30000), 0u);
    EXPECT_EQ(queuedAfter(30001), 16u);
    EXPECT_EQ(queuedAfter(60001), 0u);
    c->estimate = 20000;  // enough estimate: no probe
    // 59999 ms have passed since the burst, so it is the estimate alone that holds the probe back.
    EXPECT_EQ(queuedAfter(90000), 0u);
    c->estimate = 0;
    c->minRtt = 20;
    c->rtt = 200;  // inflated: no probe
    EXPECT_EQ(queuedAfter(120000), 0u);
    c->rtt = 20;
    EXPECT_EQ(queuedAfter(120001), 16u);
}

std::vector<std::pair<int, int32_t>> g_Events;

void OnBandwidth(zltpv3_session*, int event, int32_t* bandwidth, void*)
{
    g_Events.emplace_back(event, *bandwidth);
}

TEST(BandwidthEventTest, LowRunsGiveEventZeroThenOneEventOne)
{
    SessionPtr s = QueueOnlySession({0, 1});
    s->bandwidthCallback = BandwidthCallback{OnBandwidth, nullptr};
    s->sendingRate = 1000000;
    s->channels[0].estimate = 500000;
    s->channels[0].rtt = 20;
    // Only channel 0 counts at first, so the sum is 500000, half the sending rate and therefore
    // low.
    s->channels[1].estimate = 900000;
    s->channels[1].rtt = 600;  // left out of the sum
    s->channels[0].lastProbeTime = s->channels[1].lastProbeTime = 1000000;  // no probes here
    g_Events.clear();
    BweAfterAck(s.get(), 9000);
    EXPECT_TRUE(g_Events.empty());
    // Low on every ACK, with the option-6 target at its default 0: never both events at once.
    BweAfterAck(s.get(), 11000);
    BweAfterAck(s.get(), 11050);
    EXPECT_EQ(g_Events, (std::vector<std::pair<int, int32_t>>{{0, 500000}, {0, 500000}}));
    // The first good ACK ends the low run with one event 1; the second good ACK adds nothing,
    // which leaves three events in all.
    s->channels[0].estimate = 850000;
    BweAfterAck(s.get(), 11100);
    BweAfterAck(s.get(), 11150);
    EXPECT_EQ(g_Events.size(), 3u);
    EXPECT_EQ(g_Events.back(), (std::pair<int, int32_t>{1, 850000}));

    // With a target above the sum, the run's end waits for it.
    g_Events.clear();
    s->targetBandwidth = 2000000;
    s->channels[0].estimate = 100;
    BweAfterAck(s.get(), 12000);
    s->channels[0].estimate = 900000;
    BweAfterAck(s.get(), 12050);
    // A round trip of 20 brings channel 1 back into the sum: 900000 + 1500000 = 2400000, past the
    // target of 2000000. The 900000 of the ACK before was not low any more but stayed under the
    // target, so it gave no event.
    s->channels[1].rtt = 20;
    s->channels[1].estimate = 1500000;
    BweAfterAck(s.get(), 12100);
    EXPECT_EQ(g_Events, (std::vector<std::pair<int, int32_t>>{{0, 100}, {1, 2400000}}));
}

} // namespace
} // namespace zltp
