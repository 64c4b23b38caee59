// The ACK between the two ends: the receiver's body byte for byte, the sender's answer to it
// (releases, NACK set, retransmissions), the serial window, the bitmap, the resend rules,
// the timed NACK walk, peer ranges that must not cost more than the buffers hold, and the
// bound on the body with many channels.
#include "platform/SeqSet.h"
#include "recovery/Recovery.h"
#include "recv/LossList.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "support/LogCapture.h"
#include "support/RecvSession.h"
#include "support/SendSession.h"
#include "wire/AckCodec.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace zltp {
namespace {

using testing::Advance;
using testing::Drain;
using testing::LogCapture;
using testing::QueueOnlySession;
using testing::Queued;
using testing::ReceiveAll;
using testing::ReceiverSession;
using testing::ReleaseAll;
using testing::SessionPtr;
using testing::ToHex;

// Sent packets first .. first + count - 1 held by the channel (and the session buffer with
// the extended header), created now.
void Hold(Session* s, int channelIndex, uint32_t first, uint32_t count, uint32_t streamFirst)
{
    Channel* channel = ChannelFind(s, channelIndex);
    for (uint32_t i = 0; i < count; ++i) {
        Pack* p = PackNew(100, (first + i) & 0x7FFFFFFF, (streamFirst + i) & 0x7FFFFFFF);
        p->type = PACK_DATA;
        p->chanIndex = static_cast<uint8_t>(channelIndex);
        p->session = s;
        p->payloadOffset = kStagingSize;
        p->payloadLength = 100;
        p->timestamp = p->creationTime = MsSince(&s->startTime);
        PackRef(p);
        if (s->extended)
            SndBufferAppendPack(s->sndBuffer, p);
        SndBufferAppendPack(channel->sndBuffer, p);
        PackRelease(p);
    }
}

// An ACK record with a body made by fill.
Pack* MakeAck(uint16_t serial, uint32_t ordered, const std::function<void(AckWriter&)>& fill = nullptr)
{
    Pack* ack = PackNew(1400, 0, 0);
    ack->type = PACK_ACK;
    ack->payloadOffset = kStagingSize;
    AckWriter writer(PackPayload(ack), 1400);
    writer.Head(serial, ordered);
    if (fill)
        fill(writer);
    ack->payloadLength = static_cast<uint32_t>(writer.Length());
    PackRef(ack);
    return ack;
}

int Proc(Session* s, Pack* ack)
{
    const int result = ProcAck(s, ack);
    PackRelease(ack);
    return result;
}

std::vector<uint32_t> Nacks(Session* s)
{
    uint32_t out[2000];
    const int n = SeqSetCopyOut(s->nackList, kSeqSetFromFirst, out, 2000);
    return std::vector<uint32_t>(out, out + n);
}

std::vector<uint32_t> Seqnos(const std::vector<Queued>& queued)
{
    std::vector<uint32_t> out;
    for (const Queued& q : queued)
        out.push_back(q.pack->seqno);
    return out;
}

// A report whose echo lies ahead of the sender's clock: RTT 0.
AckReport ZeroRttReport(Session* s, uint32_t ordered)
{
    AckReport r = {};
    r.ordered = ordered;
    r.echoTime = MsSince(&s->startTime) + 100000;
    return r;
}

TEST(AckVectorTest, TheReceiversSecondAckAndTheSendersAnswer)
{
    SessionPtr rx = ReceiverSession();
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < 100; ++i)
        numbers.push_back(i);
    numbers.insert(numbers.end(), {101, 103, 117});
    ReceiveAll(rx.get(), numbers);
    Pack* first = GenerateAck(rx.get());
    PackFree(first);
    Pack* ack = GenerateAck(rx.get());
    PackRef(ack);
    const std::string body = ToHex(PackPayload(ack), ack->payloadLength);
    EXPECT_EQ(body.substr(0, 16), "0001000000000063");
    EXPECT_EQ(body.substr(16, 48), "020000140000000005ffffffffffffffffffffffffaf0000");
    EXPECT_EQ(body.substr(64, 8), "0100001c");
    EXPECT_EQ(body.substr(72 + 8, 16), "0000006300007f8b");
    EXPECT_EQ(body.substr(72 + 56), "00000010000000640000006680000068" "80000074");

    // At a sender holding 0..117 (RTT 0: the head rule stays idle).
    SessionPtr tx = QueueOnlySession({0}, 32768);
    Hold(tx.get(), 0, 0, 118, 0);
    const uint32_t echo = MsSince(&tx->startTime) + 100000;
    uint8_t* p = PackPayload(ack) + 8 + 24 + 4 + 24;  // the report's echo time
    p[0] = static_cast<uint8_t>(echo >> 24);
    p[1] = static_cast<uint8_t>(echo >> 16);
    p[2] = static_cast<uint8_t>(echo >> 8);
    p[3] = static_cast<uint8_t>(echo);

    SessionPtr refused = QueueOnlySession({0}, 32768);
    Hold(refused.get(), 0, 0, 118, 0);
    Pack* zero = PackNew(1400, 0, 0);
    zero->type = PACK_ACK;
    zero->payloadOffset = kStagingSize;
    zero->payloadLength = ack->payloadLength;
    std::memcpy(PackPayload(zero), PackPayload(ack), ack->payloadLength);
    PackPayload(zero)[1] = 0;  // serial 0 against the zeroed last accepted serial
    PackRef(zero);
    EXPECT_EQ(Proc(refused.get(), zero), ZLTP_EACKOLD);
    EXPECT_EQ(SndBufferCount(refused->channels[0].sndBuffer), 118);
    EXPECT_EQ(refused->ports[0].queue->count.load(), 0);

    ASSERT_EQ(Proc(tx.get(), ack), 0);
    EXPECT_EQ(SndBufferCount(tx->channels[0].sndBuffer), 18);
    std::vector<uint32_t> expected = {100, 102};
    for (uint32_t s = 104; s <= 116; ++s)
        expected.push_back(s);
    EXPECT_EQ(Nacks(tx.get()), expected);
    auto queued = Drain(tx->ports[0]);
    EXPECT_EQ(Seqnos(queued), expected);
    EXPECT_EQ(RetransQueuedCount(tx.get()), 15u);
    ReleaseAll(queued);
}

TEST(ProcAckTest, SerialWindow)
{
    struct Case {
        uint16_t last, serial;
        int result;
        const char* log;
    } cases[] = {
        {5, 5, ZLTP_EACKOLD, nullptr},
        {5, 4, ZLTP_EACKOLD, nullptr},
        {65535, 4, 0, nullptr},
        {90, 400, 0, "Too many ack packets been dropped: 310  \n"},
    };
    for (const Case& k : cases) {
        SessionPtr s = QueueOnlySession({0});
        s->ackSerialReceived = k.last;
        SeqSetInsert(s->nackList, 40);
        SeqSetInsert(s->nackList, 60);
        LogCapture log(2);
        EXPECT_EQ(Proc(s.get(), MakeAck(k.serial, 50)), k.result) << k.serial;
        const std::string text = log.Text();
        if (k.log) {
            EXPECT_EQ(testing::CountOf(text, k.log), 1) << text;
        }
        // The ordered point prunes the NACK set even when the serial is refused.
        EXPECT_EQ(Nacks(s.get()), (std::vector<uint32_t>{60}));
        EXPECT_EQ(s->ackSerialReceived.load(), k.result == 0 ? k.serial : k.last);
        EXPECT_EQ(s->lastAckAccepted.load() != 0, k.result == 0);
    }
}

TEST(ProcAckTest, BitmapRebuildsTheNackSetOverItsSpan)
{
    SessionPtr s = QueueOnlySession({0});
    for (uint32_t n : {990u, 1005u, 1016u, 1020u})
        SeqSetInsert(s->nackList, n);
    uint8_t bits[2] = {static_cast<uint8_t>(~(1u << 3)), static_cast<uint8_t>(~(1u << 1))};
    Pack* ack = MakeAck(1, 0, [&](AckWriter& w) { w.Bitmap(1000, bits, 16); });
    ASSERT_EQ(Proc(s.get(), ack), 0);
    EXPECT_EQ(Nacks(s.get()), (std::vector<uint32_t>{1003, 1009, 1016, 1020}));
}

TEST(ProcAckTest, AReportedRangeIsResentOncePerOnePointTwoRtt)
{
    SessionPtr s = QueueOnlySession({0});
    Advance(s.get(), 20000);  // the packets were last sent at 0
    Hold(s.get(), 0, 0, 10, 0);
    Channel* c = &s->channels[0];
    auto report = [&](uint16_t serial, int32_t rtt) {
        // The echo sets the channel's RTT; 0 and then a report of a range.
        const uint32_t now = MsSince(&s->startTime);
        Pack* ack = MakeAck(serial, 0x7FFFFFFF, [&](AckWriter& w) {
            AckReport r = {};
            r.ordered = 0x7FFFFFFF;
            r.echoTime = now - static_cast<uint32_t>(rtt);
            w.Report(0, r);
            w.LossBegin(0);
            w.LossAdd(3, 4);
            w.LossEnd();
        });
        EXPECT_EQ(Proc(s.get(), ack), 0);
        auto queued = Drain(s->ports[0]);
        size_t n = 0;  // the head rule may resend packet 0 meanwhile
        for (const Queued& q : queued)
            n += q.pack->seqno == 3 || q.pack->seqno == 4 ? 1 : 0;
        ReleaseAll(queued);
        return n;
    };
    // An RTT of 10 s, so that the ms the test takes between building an ACK and processing
    // it (a loaded machine may stall it for a while) stay well inside the 1.2-RTT margin.
    EXPECT_EQ(report(1, 10000), 2u);
    EXPECT_GE(c->rtt.load(), 10000);
    EXPECT_LT(c->rtt.load(), 12000);
    // Sent 10 s ago (under 1.2 RTT), then 13 s ago (over it).
    auto sentAgo = [&](uint32_t ms) {
        const uint32_t now = MsSince(&s->startTime);
        for (uint32_t n : {3u, 4u}) {
            Pack* p = SndBufferFind(c->sndBuffer, n, KEY_SEQNO);
            p->lastSendTime = now - ms;
            PackRelease(p);
        }
    };
    sentAgo(10000);
    EXPECT_EQ(report(2, 10000), 0u);
    sentAgo(13000);
    EXPECT_EQ(report(3, 10000), 2u);
    // RTT 0: every report resends.
    EXPECT_EQ(report(4, 0), 2u);
    EXPECT_EQ(report(5, 0), 2u);
}

TEST(ProcAckTest, TheHeadIsResentAtTheFrontOnceOlderThanTheRtt)
{
    SessionPtr s = QueueOnlySession({0});
    Hold(s.get(), 0, 0, 3, 0);
    Channel* c = &s->channels[0];
    c->rtt = 50;
    Pack* other = PackNew(10, 99, 99);
    EventQueuePushBack(s->ports[0].queue, other, 0);
    PackRef(other);
    EXPECT_EQ(RetransTimeoutPackets(s.get()), 0);
    EXPECT_EQ(s->ports[0].queue->count.load(), 1);
    Advance(s.get(), 51);
    EXPECT_EQ(RetransTimeoutPackets(s.get()), 0);
    auto queued = Drain(s->ports[0]);
    EXPECT_EQ(Seqnos(queued), (std::vector<uint32_t>{0, 99}));
    ReleaseAll(queued);
    // An RTT of 0 never resends the head.
    c->rtt = 0;
    Advance(s.get(), 1000);
    RetransTimeoutPackets(s.get());
    EXPECT_EQ(s->ports[0].queue->count.load(), 0);
}

TEST(RetransTimeoutTest, NackSetGroupsOfSixteen)
{
    struct Case {
        uint32_t nacks;
        uint32_t held;     // of the first group's numbers, from the first
        bool fec;
        int result;
        size_t queued;
    } cases[] = {
        {32, 32, false, 0, 32},
        {17, 17, false, 0, 16},  // a group of one number is skipped
        {16, 10, true, 0, 13},   // 3 repair packets, then the 10
        {16, 0, true, ZLTP_ENOTFOUND, 0},
    };
    for (const Case& k : cases) {
        SessionPtr s = QueueOnlySession({0}, 1024);
        s->fec = k.fec ? 1 : 0;
        // Held numbers 200.., NACK set from 200 + (nacks - held) so only `held` are found.
        Hold(s.get(), 0, 200, k.held, 200);
        for (uint32_t i = 0; i < k.nacks; ++i)
            SeqSetInsert(s->nackList, 200 + i);
        EXPECT_EQ(RetransTimeoutPacketsWithAnc(s.get()), k.result) << k.nacks << " " << k.held;
        auto queued = Drain(s->ports[0]);
        EXPECT_EQ(queued.size(), k.queued) << k.nacks << " " << k.held;
        size_t repairs = 0;
        for (const Queued& q : queued)
            repairs += q.pack->type == PACK_ANC ? 1 : 0;
        EXPECT_EQ(repairs, k.fec && k.held >= 2 ? 3u : 0u);
        ReleaseAll(queued);
        EXPECT_EQ(SeqSetCount(s->nackList), static_cast<int32_t>(k.nacks));  // not removed by resending
    }
}

TEST(RetransPacketTest, KeepsNumbersAndChargesTheChosenChannel)
{
    SessionPtr s = QueueOnlySession({0, 1});
    Hold(s.get(), 0, 7, 1, 7);
    Pack* p = SndBufferFind(s->channels[0].sndBuffer, 7, KEY_SEQNO);
    s->channels[0].budget = 0;
    s->channels[1].budget = 100000;  // only channel 1 has room
    EXPECT_EQ(RetransPacket(s.get(), p, false), 0);
    auto queued = Drain(s->ports[1]);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].channel, 1);
    EXPECT_EQ(queued[0].pack->seqno, 7u);
    EXPECT_EQ(queued[0].pack->chanIndex, 0);
    EXPECT_EQ(s->channels[1].used.load(), 100);
    ReleaseAll(queued);

    // No channel available: nothing queued, 0.
    for (int i = 0; i < 2; ++i)
        s->channels[i].state = CHANNEL_HANDSHAKE_SENT;
    EXPECT_EQ(RetransPacket(s.get(), p, true), 0);
    EXPECT_EQ(s->ports[0].queue->count.load() + s->ports[1].queue->count.load(), 0);
    EXPECT_EQ(RetransQueuedCount(s.get()), 1u);
    PackRelease(p);
}

TEST(ProcAckTest, PeerRangesCostNoMoreThanTheHeldPackets)
{
    SessionPtr s = QueueOnlySession({0}, 128);
    Hold(s.get(), 0, 0, 100, 0);
    struct Case {
        uint32_t first, last;
        size_t resent;
        uint64_t refused;
    } cases[] = {
        {10, 5, 0, 1},           // backwards: 2^31 look-ups walked as given
        {0, 0x7FFFFFFE, 0, 1},   // as far apart as the space allows: the same
        {50, 32800, 50, 0},      // cut to what the buffer holds
        {0x7FFFFF00, 3, 4, 0},   // from before the head, across the wrap
    };
    uint16_t serial = 1;
    for (const Case& k : cases) {
        const uint64_t before = s->badLossRanges.load();
        Pack* ack = MakeAck(serial++, 0x7FFFFFFF, [&](AckWriter& w) {
            w.Report(0, ZeroRttReport(s.get(), 0x7FFFFFFF));
            w.LossBegin(0);
            w.LossAdd(k.first, k.last);
            w.LossEnd();
        });
        LogCapture log(2);
        EXPECT_EQ(Proc(s.get(), ack), 0);
        auto queued = Drain(s->ports[0]);
        EXPECT_EQ(queued.size(), k.resent) << k.first << ".." << k.last;
        ReleaseAll(queued);
        EXPECT_EQ(s->badLossRanges.load() - before, k.refused);
    }
}

TEST(ProcAckTest, UnknownChannelsAndShortBodies)
{
    SessionPtr s = QueueOnlySession({0});
    Hold(s.get(), 0, 0, 5, 0);
    LogCapture log(1);
    Pack* ack = MakeAck(1, 0x7FFFFFFF, [&](AckWriter& w) {
        AckReport r = ZeroRttReport(s.get(), 4);
        w.Report(9, r);  // skipped: releases nothing
        w.LossBegin(9);
        w.LossAdd(1, 2);
        w.LossEnd();
    });
    EXPECT_EQ(Proc(s.get(), ack), 0);
    EXPECT_EQ(testing::CountOf(log.Text(), "Retrans packet err: -500 \n"), 2);
    EXPECT_EQ(SndBufferCount(s->channels[0].sndBuffer), 5);
    Pack* shortAck = MakeAck(2, 0);
    shortAck->payloadLength = 7;
    EXPECT_EQ(Proc(s.get(), shortAck), ZLTP_EPACKET);
}

// Every channel's report and first live loss entry reach the peer, and no ACK passes the
// payload size, whatever the channel count.
TEST(GenerateAckTest, ManyChannelsWithLongLossListsFitThePayload)
{
    for (int channels : {7, 8, 64}) {
        SessionPtr s = ReceiverSession(channels, true);
        ReceiveAll(s.get(), {0});
        for (int c = 0; c < channels; ++c)
            for (uint32_t n = 0; n < 400; ++n)
                LossListInsert(&s->channels[c], 10 + 3 * n, 10 + 3 * n + (n % 2));
        std::set<int> reported, lossReported;
        for (int i = 0; i < 10; ++i) {
            Pack* ack = GenerateAck(s.get());
            PackRef(ack);
            EXPECT_LE(ack->payloadLength, 1400u);
            AckReader reader(PackPayload(ack), ack->payloadLength);
            AckBlock block;
            int reports = 0, losses = 0;
            while (reader.Next(&block)) {
                if (block.type == ACK_BLOCK_REPORT) {
                    reported.insert(block.chanIndex);
                    ++reports;
                } else if (block.type == ACK_BLOCK_LOSS) {
                    AckLossReader loss(block);
                    uint32_t first = 0, last = 0;
                    ASSERT_TRUE(loss.Next(&first, &last));
                    EXPECT_EQ(first, 10u);  // the oldest live entry comes first
                    lossReported.insert(block.chanIndex);
                    ++losses;
                }
            }
            EXPECT_EQ(reports, std::min(channels, 7));
            if (channels == 7) {
                EXPECT_EQ(losses, 7);
            }
            PackRelease(ack);
        }
        EXPECT_EQ(static_cast<int>(reported.size()), channels);
        EXPECT_EQ(static_cast<int>(lossReported.size()), channels);
    }
}

// Entries the ordered point has passed, or that lie beyond its window, are freed even when
// live ones before them filled the ACK's loss words.
TEST(GenerateAckTest, DeadLossEntriesGoEvenPastTheLossWordBudget)
{
    SessionPtr s = ReceiverSession();
    ReceiveAll(s.get(), {0});
    Channel* c = &s->channels[0];
    for (uint32_t n = 0; n < 300; ++n)
        ASSERT_EQ(LossListInsert(c, 10 + 2 * n, 10 + 2 * n), 0);
    for (uint32_t n = 0; n < 50; ++n)
        ASSERT_EQ(LossListInsert(c, 0x7FFFF000 + n, 0x7FFFF000 + n), 0);
    ASSERT_EQ(LossListInsert(c, 40000, 40010), 0);
    ASSERT_EQ(LossListInsert(c, 70000, 70010), 0);
    Pack* ack = GenerateAck(s.get());
    PackRef(ack);
    PackRelease(ack);
    const testing::Ranges left = testing::LossEntries(c);
    ASSERT_EQ(left.size(), 300u);
    EXPECT_EQ(left.back(), (std::pair<uint32_t, uint32_t>{608, 608}));
}

TEST(GenerateAckTest, DropAndReceivedAreScaledTogether)
{
    SessionPtr s = ReceiverSession();
    ReceiveAll(s.get(), {0});
    s->channels[0].lostByGap = 100000;
    s->channels[0].received = 300000;
    Pack* ack = GenerateAck(s.get());
    PackRef(ack);
    AckReader reader(PackPayload(ack), ack->payloadLength);
    AckBlock block;
    AckReport report = {};
    while (reader.Next(&block))
        if (block.type == ACK_BLOCK_REPORT)
            AckReadReport(block, &report);
    EXPECT_EQ(report.received, 65535);
    EXPECT_EQ(report.drop, 21845);
    PackRelease(ack);
}

} // namespace
} // namespace zltp
