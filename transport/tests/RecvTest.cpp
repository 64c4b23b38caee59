// The receive path below the thread: loss detection on a channel, pathSeq statistics and the
// loss-burst histograms, the early ACK, the ACK ring, and the release of data to the
// application (hole wait, latency, short reads, the delay report).
#include "recv/AckRecord.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "recv/Recv.h"
#include "support/LogCapture.h"
#include "support/RecvSession.h"
#include "wire/AckCodec.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zltp {
namespace {

using testing::Advance;
using testing::Data;
using testing::LogCapture;
using testing::LossEntries;
using testing::Ranges;
using testing::Receive;
using testing::ReceiveAll;
using testing::ReceiverSession;
using testing::SessionPtr;

// Loss words of the first loss block of an ACK body, as written.
std::vector<uint32_t> LossWords(Pack* ack)
{
    AckReader reader(PackPayload(ack), ack->payloadLength);
    AckBlock block;
    std::vector<uint32_t> words;
    while (reader.Next(&block)) {
        if (block.type != ACK_BLOCK_LOSS)
            continue;
        for (uint16_t i = 0; i + 4 <= block.length; i += 4)
            words.push_back(static_cast<uint32_t>(block.contents[i]) << 24 | block.contents[i + 1] << 16 |
                            block.contents[i + 2] << 8 | block.contents[i + 3]);
        break;
    }
    return words;
}

TEST(SubflowRecvTest, GapsShrinkAsLatePacketsArriveAndRangesCrossTheWrap)
{
    SessionPtr s = ReceiverSession();
    Channel* c = &s->channels[0];
    c->highestSeqno = 9;
    for (uint32_t n : {10u, 11u, 14u})
        Receive(s.get(), Data(n, n));
    EXPECT_EQ(LossEntries(c), (Ranges{{12, 13}}));
    Receive(s.get(), Data(12, 12));
    EXPECT_EQ(LossEntries(c), (Ranges{{13, 13}}));
    Receive(s.get(), Data(13, 13));
    EXPECT_TRUE(LossEntries(c).empty());

    // Across the 31-bit wrap: one range 0x7FFFFFFF..2, written as two words with the top bit.
    SessionPtr w = ReceiverSession();
    RcvBufferDelete(w->rcvBuffer, true);
    w->rcvBuffer = RcvBufferNew(32768, 0x7FFFFFFF);
    w->channels[0].highestSeqno = 0x7FFFFFFE;
    Pack* p = Data(3, 3);
    PackRef(p);
    EXPECT_EQ(SubflowRecv(&w->channels[0], p), 0);
    PackRelease(p);
    EXPECT_EQ(LossEntries(&w->channels[0]), (Ranges{{0x7FFFFFFFu, 2u}}));
    Pack* ack = GenerateAck(w.get());
    PackRef(ack);
    EXPECT_EQ(LossWords(ack), (std::vector<uint32_t>{0xFFFFFFFFu, 0x80000002u}));
    PackRelease(ack);
}

TEST(SubflowRecvTest, GapsAreKeptWithinOneWindowOfTheOrderedPoint)
{
    SessionPtr s = ReceiverSession();
    Channel* c = &s->channels[0];
    // Beyond 32766 ahead across the 31-bit wrap: refused, no entry, highest kept; just as far
    // ahead without the wrap reads as a late number, with no entry either.
    struct Far {
        uint32_t highest, seqno;
        int result;
    } cases[] = {{0x7FFF0000u, 5, ZLTP_EOLD}, {100, 100 + 32767, 0}};
    for (const Far& f : cases) {
        c->highestSeqno = f.highest;
        Pack* far = Data(f.seqno, f.seqno);
        PackRef(far);
        EXPECT_EQ(SubflowRecv(c, far), f.result);
        PackRelease(far);
        EXPECT_TRUE(LossEntries(c).empty());
        EXPECT_EQ(c->highestSeqno, f.highest);
    }

    // Numbers that keep jumping ahead, as a forger does, from an ordered point of 0x7FFFFFFF
    // and from one whose window crosses the 31-bit wrap. Offsets are from the ordered point;
    // the buffer places numbers up to 32766 after its base. A number past that window moves
    // nothing and opens no gap, however far it jumps (past 65532 and round the wrap).
    struct Step {
        uint32_t seqno, highest;
        Ranges added;
    } steps[] = {
        {20001, 20001, {{1, 20000}}},
        {40001, 20001, {}},
        {32767, 32767, {{20002, 32766}}},  // the window's last number
        {32768, 32767, {}},
        {32767 + 32766, 32767, {}},
        {32767 + 2 * 32766, 32767, {}},
        {32767 + 3 * 32766, 32767, {}},
        {0x7FFFFFFF, 32767, {}},
    };
    for (uint32_t base : {0u, 0x7FFFC000u}) {
        SCOPED_TRACE(base);
        SessionPtr j = ReceiverSession();
        RcvBufferDelete(j->rcvBuffer, true);
        j->rcvBuffer = RcvBufferNew(32768, base);
        const uint32_t ordered = (base - 1) & kSeqMask;
        Channel* jc = &j->channels[0];
        jc->highestSeqno = ordered;
        Ranges expected;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.seqno);
            Pack* p = Data((ordered + step.seqno) & kSeqMask, 0);
            PackRef(p);
            EXPECT_EQ(SubflowRecv(jc, p), 0);
            PackRelease(p);
            EXPECT_EQ(jc->highestSeqno, (ordered + step.highest) & kSeqMask);
            for (const auto& range : step.added)
                expected.emplace_back((ordered + range.first) & kSeqMask, (ordered + range.second) & kSeqMask);
            EXPECT_EQ(LossEntries(jc), expected);
        }
    }
}

TEST(SubflowStatTest, PathSeqGapsReorderingsAndTheHistogram)
{
    struct Case {
        uint16_t last, next;
        uint64_t lost, reordered;
        int bucket;  // -1: none
        uint16_t lastAfter;
    } cases[] = {
        {7, 9, 1, 0, 1, 9},
        {7, 6, 0, 1, -1, 7},
        {7, 200, 192, 0, 63, 200},
        {65535, 0, 0, 0, -1, 0},
        {7, 8, 0, 0, -1, 8},
    };
    for (const Case& k : cases) {
        SessionPtr s = ReceiverSession();
        Channel* c = &s->channels[0];
        c->lastPathSeq = k.last;
        Pack* p = Data(0, 0);
        p->pathSeq = k.next;
        PackRef(p);
        SubflowStat(c, p, 0);
        PackRelease(p);
        EXPECT_EQ(c->totalLost.load(), k.lost) << k.last << " " << k.next;
        EXPECT_EQ(c->periodLost.running.load(), k.lost);
        EXPECT_EQ(c->totalReordered.load(), k.reordered);
        EXPECT_EQ(c->lastPathSeq, k.lastAfter);
        EXPECT_EQ(c->totalReceived.load(), 1u);
        for (int g = 0; g < kHistogramBuckets; ++g)
            EXPECT_EQ(c->burstCurrent[g].load(), g == k.bucket ? 1u : 0u) << "bucket " << g;
    }
}

TEST(SubflowRecvTest, EarlyAckOnlyWhenTheLastAckIsTwentyMsOld)
{
    SessionPtr s = ReceiverSession();
    Channel* c = &s->channels[0];
    auto gap = [&](uint32_t n) {
        Pack* p = Data(n, n);
        PackRef(p);
        SubflowRecv(c, p);
        PackRelease(p);
    };
    c->highestSeqno = 0;
    Advance(s.get(), 1000);
    s->lastAckMs = MsSince(&s->startTime);  // just sent (well under 20 ms however slow the run)
    gap(5);
    EXPECT_EQ(s->earlyAck.load(), 0);
    s->lastAckMs = MsSince(&s->startTime) - 20;
    gap(10);
    EXPECT_EQ(s->earlyAck.load(), 1);
}

TEST(BurstPeakTest, LargestWeightFirstOnTiesAndSaturated)
{
    SessionPtr s = ReceiverSession();
    Channel* c = &s->channels[0];
    c->burstHistogram[0][2] = 3;  // weight 6
    c->burstHistogram[1][3] = 2;  // weight 6: a tie, the first g wins
    c->burstHistogram[0][1] = 5;  // weight 5
    uint16_t peak = 0, weight = 0;
    BurstPeak(c, &peak, &weight);
    EXPECT_EQ(peak, 2);
    EXPECT_EQ(weight, 6);
    c->burstHistogram[0][63] = 0xFFFFFFFFu;
    c->burstHistogram[1][63] = 0xFFFFFFFFu;  // compared in full width, not wrapped
    BurstPeak(c, &peak, &weight);
    EXPECT_EQ(peak, 63);
    EXPECT_EQ(weight, 0xFFFF);
}

TEST(AckRecordTest, FoundUntilOverwrittenAndAcrossTheSerialWrap)
{
    AckRecordRing* ring = AckRecordRingNew();
    uint32_t t = 0;
    EXPECT_EQ(AckRecordFind(ring, 1, &t), ZLTP_ENOTFOUND);
    for (uint16_t serial = 1; serial <= 200; ++serial)
        AckRecordAdd(ring, serial, serial * 10u);
    EXPECT_NE(AckRecordFind(ring, 72, &t), 0);  // 128 ACKs ago: gone
    ASSERT_EQ(AckRecordFind(ring, 73, &t), 0);
    EXPECT_EQ(t, 730u);
    ASSERT_EQ(AckRecordFind(ring, 200, &t), 0);
    EXPECT_EQ(t, 2000u);
    EXPECT_EQ(AckRecordFind(ring, 201, &t), ZLTP_ENOTFOUND);
    AckRecordRingFree(ring);

    // Serial 0 is never recorded: after 65535 come 1, 2, ... one slot earlier than their
    // distance from the first serial says.
    ring = AckRecordRingNew();
    for (uint32_t serial = 65500; serial <= 65535; ++serial)
        AckRecordAdd(ring, static_cast<uint16_t>(serial), serial);
    for (uint16_t serial = 1; serial <= 50; ++serial)
        AckRecordAdd(ring, serial, 100000u + serial);
    for (uint16_t serial : {1, 40, 50}) {
        ASSERT_EQ(AckRecordFind(ring, serial, &t), 0) << serial;
        EXPECT_EQ(t, 100000u + serial);
    }
    ASSERT_EQ(AckRecordFind(ring, 65510, &t), 0);
    EXPECT_EQ(t, 65510u);
    AckRecordRingFree(ring);
}

class RecvDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = ReceiverSession();
        s->receiverBase = MsSince(&s->startTime);
        s->senderBase = 0;
    }
    int Read(int room = 1500)
    {
        buffer.assign(static_cast<size_t>(room), 0);
        return RecvData(s.get(), buffer.data(), room);
    }
    SessionPtr s;
    std::vector<uint8_t> buffer;
};

TEST_F(RecvDataTest, AHoleIsWaitedForUpToTheHoleWait)
{
    s->lastDelivered = 100;
    Receive(s.get(), Data(102, 102));
    EXPECT_EQ(Read(), 0);
    Advance(s.get(), 2900);
    EXPECT_EQ(Read(), 0);
    LogCapture log(3);
    Advance(s.get(), 100);
    EXPECT_EQ(Read(), 100);
    EXPECT_EQ(testing::CountOf(log.Text(), "Lost 1 packets\n"), 1);
    EXPECT_EQ(buffer[0], 102);
    EXPECT_EQ(s->lastDelivered, 102u);
    EXPECT_EQ(s->channels[0].totalGivenUp.load(), 1u);
    EXPECT_EQ(s->channels[0].periodGivenUp.running.load(), 1u);
}

TEST_F(RecvDataTest, LatencyReleasesEveryPacketAtItsDelayHolesOrNot)
{
    s->latency = 500;
    s->lastDelivered = 9;
    Receive(s.get(), Data(10, 10));
    Receive(s.get(), Data(12, 12));
    Advance(s.get(), 450);
    EXPECT_EQ(Read(), 0);
    LogCapture log(3);
    Advance(s.get(), 50);
    EXPECT_EQ(Read(), 100);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(Read(), 100);
    EXPECT_EQ(buffer[0], 12);
    EXPECT_EQ(testing::CountOf(log.Text(), "Lost"), 0);
    EXPECT_EQ(s->channels[0].totalGivenUp.load(), 1u);
}

TEST_F(RecvDataTest, ShortReadKeepsTheRestAndBadRoomsTakeNothing)
{
    s->lastDelivered = 0x7FFFFFFF;
    Receive(s.get(), Data(0, 0, 1400));
    Receive(s.get(), Data(1, 1, 10));
    uint8_t byte = 0;
    EXPECT_EQ(RecvData(s.get(), nullptr, 100), ZLTP_EINVAL);
    EXPECT_EQ(RecvData(s.get(), &byte, 0), ZLTP_EINVAL);
    EXPECT_EQ(RecvData(s.get(), &byte, -5), ZLTP_EINVAL);
    ASSERT_EQ(Read(1000), 1000);
    EXPECT_EQ(buffer[999], static_cast<uint8_t>(999));
    // The rest comes from the leftover; packet 1 stays in the buffer meanwhile.
    ASSERT_EQ(Read(1000), 400);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(1000));
    EXPECT_EQ(buffer[399], static_cast<uint8_t>(1399));
    Pack* next = RcvBufferFirst(s->rcvBuffer);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->streamSeqno, 1u);
    PackRelease(next);
    EXPECT_EQ(Read(), 10);
}

TEST_F(RecvDataTest, DelayReportPrintsTheLineAndDropsThePacket)
{
    s->latency = 100;
    s->delayReport = 1;
    Receive(s.get(), Data(0, 0, 300));
    Advance(s.get(), 200);
    ::testing::internal::CaptureStdout();
    const int got = Read(100);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, 0);
    EXPECT_NE(out.find("packetDelay: "), std::string::npos) << out;
    EXPECT_NE(out.find("pPack->seqno:0\n"), std::string::npos) << out;
    EXPECT_EQ(s->leftoverFill, 0);  // nothing of it is kept
    EXPECT_EQ(Read(), 0);
}

TEST_F(RecvDataTest, ALostFirstPacketIsHeldBackThenDeliveredFirst)
{
    ReceiveAll(s.get(), {1, 2});
    EXPECT_EQ(Read(), 0);  // 0 is missing: a hole, not a start
    Receive(s.get(), Data(0, 0));
    for (uint8_t expected : {0, 1, 2}) {
        ASSERT_EQ(Read(), 100);
        EXPECT_EQ(buffer[0], expected);
    }
    EXPECT_EQ(s->channels[0].totalGivenUp.load(), 0u);
}

} // namespace
} // namespace zltp
