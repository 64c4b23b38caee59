// Two sessions over loopback through the impairing harness (EndpointPair): constant-rate
// streams under loss, bursts, duplicates, reordering and jitter, with one channel and four,
// FEC off and on; the hole wait and the latency rule end to end; RTTs both sides measure;
// the ACK serial's wrap; and the estimate under known pacing.
//
// What is asserted holds however slowly a loaded machine runs the threads: data complete,
// in order and byte-identical, counts consistent with what the harness and the kernel did,
// lower bounds of waits and round trips. Upper bounds of times and rates are checked only
// with KESTREL_TIMING_TESTS=1 (a quiet machine).
#include "bwe/Bwe.h"
#include "platform/SeqSet.h"
#include "recovery/Recovery.h"
#include "recv/LossList.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "support/EndpointPair.h"
#include "support/LogCapture.h"
#include "wire/Header.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zltp {
namespace {

using testing::EndpointOptions;
using testing::EndpointPair;
using testing::ImpairOps;
using testing::ImpairProfile;
using testing::ImpairRecord;
using Clock = std::chrono::steady_clock;

constexpr int kWrite = 1316;
// Longer than any stall of a loaded machine: a scenario measuring recovery gives up nothing.
constexpr int32_t kPatientHoleWait = 120000;

bool TimingChecks()
{
    const char* v = std::getenv("KESTREL_TIMING_TESTS");
    return v && std::strcmp(v, "1") == 0;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

template <typename Condition>
bool WaitFor(int timeoutMs, Condition condition)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Stream {
    int sent = 0;            // writes the sender took
    int delivered = 0;
    int outOfOrder = 0;      // a counter not above the last one delivered
    int corrupted = 0;       // delivered with other bytes than written
    uint64_t givenUp = 0;
    std::vector<int64_t> sentAt;      // ms, by counter
    std::vector<int64_t> deliveredAt;
    std::vector<char> taken;          // by counter: the sender took the write
};

// The sender writes `count` 1316-byte writes at `perSecond` (in bursts of `burst`), each
// carrying its counter; the test thread reads until every write is delivered or given up.
Stream RunCbr(EndpointPair& pair, int count, int perSecond, int timeoutMs, int burst = 1)
{
    Stream st;
    st.sentAt.assign(static_cast<size_t>(count), 0);
    st.deliveredAt.assign(static_cast<size_t>(count), 0);
    std::atomic<int> sent{0};
    std::atomic<bool> writing{true};
    st.taken.assign(static_cast<size_t>(count), 0);
    std::vector<char>& taken = st.taken;
    std::thread writer([&] {
        std::vector<uint8_t> data(kWrite);
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (i % burst == 0)
                std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / perSecond));
            for (int b = 0; b < kWrite; ++b)
                data[b] = static_cast<uint8_t>(i + b);
            std::memcpy(data.data(), &i, 4);
            st.sentAt[i] = NowMs();
            if (SendData(pair.sender, data.data(), kWrite) == kWrite) {
                taken[i] = 1;
                sent.fetch_add(1);
            }
        }
        writing = false;
    });
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> buffer(1500);
    int last = -1;
    while (Clock::now() < end) {
        const int n = RecvData(pair.receiver, buffer.data(), 1500);
        if (n == kWrite) {
            int i = 0;
            std::memcpy(&i, buffer.data(), 4);
            if (i <= last || i < 0 || i >= count)
                ++st.outOfOrder;
            else
                st.deliveredAt[i] = NowMs();
            last = i;
            ++st.delivered;
            for (int b = 4; b < kWrite; ++b) {
                if (buffer[b] != static_cast<uint8_t>(i + b)) {
                    ++st.corrupted;
                    break;
                }
            }
        } else if (n > 0) {
            ++st.corrupted;
        }
        st.givenUp = pair.receiver->channels[0].totalGivenUp.load();
        if (!writing && static_cast<uint64_t>(st.delivered) + st.givenUp >= static_cast<uint64_t>(sent.load()))
            break;
    }
    writer.join();
    st.sent = sent.load();
    return st;
}

bool Drained(Session* s)
{
    if (s->extended && SndBufferCount(s->sndBuffer) != 0)
        return false;
    for (int i = 0; i < s->channelCount.load(); ++i)
        if (SndBufferCount(s->channels[i].sndBuffer) != 0)
            return false;
    ::pthread_mutex_lock(&s->nackMutex);
    const int32_t nacks = SeqSetCount(s->nackList);
    ::pthread_mutex_unlock(&s->nackMutex);
    return nacks == 0;
}

bool LossListsEmpty(Session* s)
{
    for (int i = 0; i < s->channelCount.load(); ++i) {
        ::pthread_mutex_lock(&s->channels[i].lossMutex);
        const int32_t n = s->channels[i].lossList->count;
        ::pthread_mutex_unlock(&s->channels[i].lossMutex);
        if (n != 0)
            return false;
    }
    return true;
}

// Per channel of the sender: datagrams the harness dropped with a later one of the same
// channel behind them (the pathSeq gaps the receiver can see).
std::map<int, uint64_t> DropsFollowed(bool extended)
{
    std::map<int, std::vector<uint8_t>> fates;
    for (const ImpairRecord& r : ImpairOps::Captured()) {
        if (r.local.rfind("127.0.0.1:", 0) != 0 || r.bytes.size() < 24)
            continue;
        const int via = extended && r.bytes.size() >= 32 ? r.bytes[28] : 0;
        fates[via].push_back(r.fate);
    }
    std::map<int, uint64_t> out;
    for (auto& channel : fates) {
        uint64_t pending = 0, counted = 0;
        for (uint8_t fate : channel.second) {
            if (fate == testing::FATE_DROPPED || fate == testing::FATE_OVERFLOW) {
                ++pending;
            } else {
                counted += pending;
                pending = 0;
            }
        }
        out[channel.first] = counted;
    }
    return out;
}

struct Scenario {
    const char* name;
    ImpairProfile profile;
    int ports;
    bool fec;
    bool exactGaps;  // no reordering or duplicates: gaps are exactly the harness's drops
};

ImpairProfile Profile(double drop, double goodToBad = 0, double badToGood = 1, double duplicate = 0,
                      double reorder = 0, uint32_t jitterUs = 0)
{
    // The harness duplicates only what it does not hold: duplicates go without delay.
    ImpairProfile p;
    p.seed = 7;
    p.drop = drop;
    p.goodToBad = goodToBad;
    p.badToGood = badToGood;
    p.duplicate = duplicate;
    p.reorder = reorder;
    p.reorderCount = 3;
    p.reorderUs = 5000;
    p.delayUs = duplicate > 0 ? 0 : 10000;
    p.jitterUs = jitterUs;
    return p;
}

class EndToEndTest : public ::testing::TestWithParam<Scenario> {
protected:
    void TearDown() override { zltpv3_set_log(1); }
};

TEST_P(EndToEndTest, EveryNumberDeliveredOnceInOrder)
{
    const Scenario& k = GetParam();
    EndpointOptions options;
    options.portsEach = k.ports;
    options.fec = k.fec;
    // Recovery is under test: overload control would refuse writes whenever a loaded machine
    // stretches the RTT, and a stall past the 3-s hole wait would give holes up.
    options.overload = false;
    options.holeWait = kPatientHoleWait;
    options.forward = k.profile;
    options.backward = k.profile;
    options.backward.seed = k.profile.seed + 100;
    EndpointPair pair(options);
    ASSERT_TRUE(pair.Ok());
    const Stream st = RunCbr(pair, 1000, 1000, 60000);
    EXPECT_EQ(st.sent, 1000);
    EXPECT_EQ(st.outOfOrder, 0);
    EXPECT_EQ(st.corrupted, 0);
    EXPECT_EQ(st.givenUp, 0u);
    EXPECT_EQ(st.delivered, st.sent);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE(st.deliveredAt[i], 0) << "counter " << i;
    EXPECT_TRUE(WaitFor(20000, [&] { return Drained(pair.sender) && LossListsEmpty(pair.receiver); }))
        << "send buffers, NACK set or loss lists not empty";
    if (k.exactGaps) {
        ImpairOps::WaitIdle(5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Gaps are the harness's drops, plus any datagram the kernel dropped while the receive
        // thread lagged (the socket's own count).
        const uint64_t kernel = EndpointPair::KernelDrops(pair.receiver);
        pair.Stop();
        const std::map<int, uint64_t> drops = DropsFollowed(pair.sender->extended != 0);
        uint64_t lost = 0, made = 0;
        for (int c = 0; c < pair.channels; ++c) {
            const auto found = drops.find(c);
            const uint64_t dropped = found == drops.end() ? 0u : found->second;
            const uint64_t seen = pair.receiver->channels[c].totalLost.load();
            if (kernel == 0)
                EXPECT_EQ(seen, dropped) << "channel " << c;
            else
                EXPECT_GE(seen, dropped) << "channel " << c;
            lost += seen;
            made += dropped;
        }
        EXPECT_LE(lost, made + kernel);
    }
    if (k.profile.duplicate > 0) {
        uint64_t reordered = 0;
        for (int c = 0; c < pair.channels; ++c)
            reordered += pair.receiver->channels[c].totalReordered.load();
        EXPECT_GT(reordered, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, EndToEndTest,
    ::testing::Values(Scenario{"loss1", Profile(0.01), 1, false, true},
                      Scenario{"loss5", Profile(0.05), 1, false, true},
                      Scenario{"loss10", Profile(0.10), 1, false, true},
                      Scenario{"bursts", Profile(0, 0.01, 0.3), 1, false, true},
                      Scenario{"duplicates", Profile(0, 0, 1, 0.02), 1, false, false},
                      Scenario{"reordering", Profile(0, 0, 1, 0, 0.02), 1, false, false},
                      Scenario{"jitter", Profile(0, 0, 1, 0, 0, 30000), 1, false, false},
                      Scenario{"loss5Fec", Profile(0.05), 1, true, false},
                      Scenario{"burstsFec", Profile(0, 0.01, 0.3), 1, true, false},
                      Scenario{"loss5Channels4", Profile(0.05), 2, false, true},
                      Scenario{"burstsChannels4", Profile(0, 0.01, 0.3), 2, false, true},
                      Scenario{"duplicatesChannels4", Profile(0, 0, 1, 0.02), 2, false, false},
                      Scenario{"jitterChannels4", Profile(0.01, 0, 1, 0, 0, 30000), 2, false, false},
                      Scenario{"loss5Channels4Fec", Profile(0.05), 2, true, false}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(EndToEndRulesTest, APacketNeverDeliveredIsGivenUpAfterTheHoleWait)
{
    EndpointOptions options;
    options.overload = false;  // every write taken, so counter 500 is streamSeqno 500
    options.forward.delayUs = 10000;
    options.backward.delayUs = 10000;
    options.forward.dropIf = [](const Pack& p) { return p.type == PACK_DATA && p.streamSeqno == 500; };
    EndpointPair pair(options);
    ASSERT_TRUE(pair.Ok());
    testing::LogCapture log(3);
    const Stream st = RunCbr(pair, 1000, 500, 30000);
    const std::string text = log.Text();
    EXPECT_EQ(st.corrupted, 0);
    EXPECT_EQ(st.outOfOrder, 0);
    EXPECT_EQ(st.deliveredAt[500], 0);
    ASSERT_NE(st.deliveredAt[501], 0);
    // Only 500 leaves a hole unless the kernel dropped one more while the receive thread
    // lagged, and that one's resend may come after a stall longer than the hole wait.
    if (EndpointPair::KernelDrops(pair.receiver) == 0) {
        EXPECT_EQ(testing::CountOf(text, "Lost 1 packets\n"), 1);
        EXPECT_EQ(st.givenUp, 1u);
        EXPECT_EQ(st.delivered, 999);
    } else {
        EXPECT_GE(st.givenUp, 1u);
        EXPECT_EQ(static_cast<uint64_t>(st.delivered) + st.givenUp, 1000u);
    }
    const int64_t waited = st.deliveredAt[501] - st.sentAt[501];
    EXPECT_GE(waited, 2900);
    if (TimingChecks()) {
        EXPECT_LE(waited, 6000);
    }
    // The ordered point passes it: the sender releases it and stops resending.
    EXPECT_TRUE(WaitFor(20000, [&] { return Drained(pair.sender); }));
    const uint64_t resent = RetransQueuedCount(pair.sender);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(RetransQueuedCount(pair.sender), resent);
}

TEST(EndToEndRulesTest, LatencyReleasesEachPacketAfterTheLatency)
{
    EndpointOptions options;
    options.latency = 200;
    options.forward.delayUs = 10000;
    options.backward.delayUs = 10000;
    options.forward.drop = 0.02;
    options.forward.seed = 3;
    EndpointPair pair(options);
    ASSERT_TRUE(pair.Ok());
    testing::LogCapture log(3);
    const Stream st = RunCbr(pair, 300, 500, 20000);
    const std::string text = log.Text();
    EXPECT_EQ(testing::CountOf(text, "Lost"), 0);
    EXPECT_EQ(testing::CountOf(text, "packetDelay"), 0);
    EXPECT_EQ(st.delivered + static_cast<int>(st.givenUp), st.sent);
    EXPECT_EQ(st.corrupted, 0);
    EXPECT_EQ(st.outOfOrder, 0);
    // Never released before the latency, however late the reader comes.
    for (int i = 0; i < 300; ++i) {
        if (st.deliveredAt[i] == 0)
            continue;
        const int64_t held = st.deliveredAt[i] - st.sentAt[i];
        EXPECT_GE(held, 180) << i;
        if (TimingChecks()) {
            EXPECT_LE(held, 1500) << i;
        }
    }
}

TEST(EndToEndRulesTest, BothSidesMeasureTheRoundTrip)
{
    EndpointOptions options;
    options.forward.delayUs = 40000;
    options.backward.delayUs = 40000;
    EndpointPair pair(options);
    ASSERT_TRUE(pair.Ok());
    RunCbr(pair, 1000, 500, 20000);
    const int senderRtt = pair.sender->channels[0].rtt.load();
    const int receiverRtt = pair.receiver->channels[0].receiverRtt.load();
    // Neither can read less than the path's two delays (the echo carries whole ms and a
    // rounded-down send delay); a loaded machine adds whatever it stalls the threads.
    EXPECT_GE(senderRtt, 75);
    EXPECT_GE(receiverRtt, 80);
    if (TimingChecks()) {
        EXPECT_LE(senderRtt, 200);
        EXPECT_LE(receiverRtt, 200);
    }
}

TEST(EndToEndRulesTest, ReceiverRttKeepsUpdatingAcrossTheSerialWrap)
{
    EndpointOptions options;
    options.forward.delayUs = 10000;
    options.backward.delayUs = 10000;
    options.ackSerialStart = 65500;
    EndpointPair pair(options);
    ASSERT_TRUE(pair.Ok());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(1500);
        while (!done)
            RecvData(pair.receiver, buffer.data(), 1500);
    });
    std::thread writer([&] {
        std::vector<uint8_t> data(kWrite, 1);
        while (!done) {
            SendData(pair.sender, data.data(), kWrite);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto serial = [&] { return static_cast<uint16_t>(pair.receiver->ackSerialOwn); };
    EXPECT_TRUE(WaitFor(20000, [&] { return serial() >= 10 && serial() < 1000; }));
    pair.receiver->channels[0].receiverRtt = 0;
    EXPECT_TRUE(WaitFor(20000, [&] { return pair.receiver->channels[0].receiverRtt.load() > 0; }))
        << "no RTT measured after the wrap";
    if (TimingChecks()) {
        EXPECT_LT(serial(), 140);  // measured well before the records would line up again
    }
    done = true;
    writer.join();
    reader.join();
}

TEST(EndToEndRulesTest, EstimateUnderKnownPacing)
{
    EndpointOptions options;
    options.forward.delayUs = 10000;
    options.backward.delayUs = 10000;
    options.forward.rateBytesPerSecond = 4000000;
    EndpointPair pair(options);
    ASSERT_TRUE(pair.Ok());
    // 1.5 MB/s in bursts of 16 writes; the trains' own rates are sampled meanwhile (the
    // probe rate is their 60-s minimum, which one train stretched by a descheduled thread
    // drags down on a loaded machine).
    Bwe* bwe = pair.receiver->channels[0].estimator;
    std::vector<uint32_t> trains;
    std::atomic<bool> running{true};
    int32_t senderEstimate = 0;
    std::thread sampler([&] {
        while (running) {
            const uint32_t rate = bwe->lastTrainRate.load();
            if (rate != 0 && (trains.empty() || trains.back() != rate))
                trains.push_back(rate);
            if (pair.sender->channels[0].estimate.load() > 0)
                senderEstimate = pair.sender->channels[0].estimate.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const int perSecond = 1500000 / kWrite;
    const int64_t start = NowMs();
    const Stream st = RunCbr(pair, perSecond * 4, perSecond, 20000, 16);
    // What the writer achieved (a loaded machine may not keep 1.5 MB/s).
    const double written = 1000.0 * st.sent * kWrite / static_cast<double>(st.sentAt[st.sent - 1] - start + 1);
    running = false;
    sampler.join();
    ::pthread_mutex_lock(&bwe->mutex);
    // A loaded machine stretches RTTs into congestion; the figure then follows other rules.
    const bool calm = bwe->state == BWE_INITIAL && !bwe->congested;
    const uint32_t peak = bwe->peak.rate;
    const uint32_t probe = bwe->probeRate;
    const bool hasProbe = bwe->hasProbeRate != 0;
    std::vector<uint32_t> rates;
    for (int i = 0; i < bwe->sampleCount; ++i)
        rates.push_back(bwe->samples[i].rate);
    ::pthread_mutex_unlock(&bwe->mutex);
    ASSERT_FALSE(rates.empty());
    ASSERT_TRUE(hasProbe);
    ASSERT_FALSE(trains.empty());
    // The probe rate is the least train rate of its window: never above the trains' median.
    std::vector<uint32_t> sorted = trains;
    std::sort(sorted.begin(), sorted.end());
    const uint32_t median = sorted[sorted.size() / 2];
    EXPECT_LE(probe, median);
    if (TimingChecks()) {
        // Rates against the pacing hold only where the threads keep time.
        ASSERT_GE(rates.size(), 8u);
        // Samples of the steady part (the first two cover the start, the last the end).
        double sum = 0;
        for (size_t i = 3; i + 3 < rates.size(); ++i)
            sum += rates[i];
        const double mean = sum / static_cast<double>(rates.size() - 6);
        EXPECT_GE(mean, 0.25 * written);
        EXPECT_LE(mean, 1.3 * written);
        ASSERT_GE(trains.size(), 10u);
        EXPECT_GE(median, 2000000u);
        EXPECT_LE(median, 4800000u);
    }
    // The receiver reports peak + min((probe - peak) / 2, peak) of its own figures, and the
    // sender holds what was reported.
    const uint32_t expected = probe > peak ? peak + std::min((probe - peak) / 2, peak) : probe;
    if (calm) {
        EXPECT_EQ(BweEstimate(bwe), expected);
    }
    // The sender holds what the receiver reported while the stream ran.
    EXPECT_GT(senderEstimate, 0);
    EXPECT_GT(probe, 0u);
}

} // namespace
} // namespace zltp
