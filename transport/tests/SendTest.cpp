// The send path up to the port queues: gathering and cutting, channel choice and budgets,
// the send buffers' bookkeeping on refusal, redundancy copies, the FEC hook for new data,
// policing and the token bucket, and the pacing option.
#include "fec/Anc.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "support/LogCapture.h"
#include "support/SendSession.h"
#include "wire/AncOption.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zltp {
namespace {

using testing::Drain;
using testing::LogCapture;
using testing::QueueOnlySession;
using testing::Queued;
using testing::ReleaseAll;
using testing::SessionPtr;

// Reads the packs without releasing them, so the caller must still hand the same list to
// ReleaseAll.
std::vector<uint32_t> Lengths(const std::vector<Queued>& queued)
{
    std::vector<uint32_t> out;
    for (const Queued& q : queued)
        out.push_back(q.pack->payloadLength);
    return out;
}

// An RTT of 300 against a minimum of 50 counts as inflated, the limit there being 150. Whether the
// channel also counts as overloaded depends on the budget and used values passed in.
void Overloaded(Channel& channel, int32_t budget, int32_t used)
{
    channel.minRtt = 50;
    channel.rtt = 300;
    channel.budget = budget;
    channel.used = used;
}

// Two writes of 600 stay in the gather buffer, as 1200 is below the 1400 payload size. The third
// would make 1800, so the gathered 1200 leave as one packet and the new 600 follow as another.
TEST(SendDataTest, GathersSmallWritesWithNoDelayOff)
{
    SessionPtr s = QueueOnlySession({0});
    s->noDelay = 0;
    std::vector<uint8_t> data(600, 0xAB);
    EXPECT_EQ(SendData(s.get(), data.data(), 600), 600);
    EXPECT_EQ(SendData(s.get(), data.data(), 600), 600);
    EXPECT_EQ(s->ports[0].queue->count.load(), 0);
    EXPECT_EQ(SendData(s.get(), data.data(), 600), 600);
    auto queued = Drain(s->ports[0]);
    EXPECT_EQ(Lengths(queued), (std::vector<uint32_t>{1200, 600}));
    EXPECT_EQ(queued[0].pack->streamSeqno, 0u);
    EXPECT_EQ(queued[1].pack->streamSeqno, 1u);
    ReleaseAll(queued);
}

TEST(SendDataTest, CutsIntoPayloadSizedPieces)
{
    SessionPtr s = QueueOnlySession({0});
    std::vector<uint8_t> data(3000);
    // The pattern repeats every 256 bytes and 1400 is not a multiple of that, so a piece copied
    // from the wrong offset would not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(SendData(s.get(), data.data(), 3000), 3000);
    auto queued = Drain(s->ports[0]);
    ASSERT_EQ(Lengths(queued), (std::vector<uint32_t>{1400, 1400, 200}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i].pack->type, PACK_DATA);
        EXPECT_EQ(queued[i].pack->seqno, static_cast<uint32_t>(i));
        EXPECT_EQ(std::memcmp(PackPayload(queued[i].pack), data.data() + 1400 * i, queued[i].pack->payloadLength), 0);
    }
    // Counts payload bytes, without headers.
    EXPECT_EQ(s->channels[0].sendBytes.load(), 3000u);
    ReleaseAll(queued);
}

TEST(SendDataTest, BadArgumentsAndEmptyWrites)
{
    SessionPtr s = QueueOnlySession({0});
    uint8_t byte = 1;
    EXPECT_EQ(SendData(s.get(), &byte, 0), 0);
    EXPECT_EQ(SendData(s.get(), &byte, -1), ZLTP_EINVAL);
    EXPECT_EQ(SendData(s.get(), nullptr, 5), ZLTP_EINVAL);
    EXPECT_EQ(SendDataNodelay(s.get(), nullptr, 5), ZLTP_EINVAL);
    EXPECT_EQ(s->ports[0].queue->count.load(), 0);
}

// A budget of 2900 lets two pieces of 1400 through and refuses the last 200. The return value of
// 2800 tells the caller where to resume.
TEST(SendDataTest, PartialWriteReportsTheBytesQueued)
{
    SessionPtr s = QueueOnlySession({0});
    Overloaded(s->channels[0], 2900, 0);
    std::vector<uint8_t> data(3000);
    LogCapture log(2);
    EXPECT_EQ(SendData(s.get(), data.data(), 3000), 2800);
    EXPECT_NE(log.Text().find("All channels are overloading,  data has been dropped"), std::string::npos);
    auto queued = Drain(s->ports[0]);
    EXPECT_EQ(queued.size(), 2u);
    ReleaseAll(queued);
    // Nothing at all queued: 0.
    EXPECT_EQ(SendData(s.get(), data.data(), 100), 0);
}

TEST(SendDataTest, RefusedFlushKeepsTheGatheredBytes)
{
    SessionPtr s = QueueOnlySession({0});
    s->noDelay = 0;
    std::vector<uint8_t> first(1000, 1), second(600, 2);
    EXPECT_EQ(SendData(s.get(), first.data(), 1000), 1000);
    // The budget is already used up and the RTT inflated, so the flush that has to make room for
    // the second write is refused. That write then takes nothing and returns 0, while the 1000
    // earlier bytes, already reported as accepted, must stay.
    Overloaded(s->channels[0], 100, 100);
    EXPECT_EQ(SendData(s.get(), second.data(), 600), 0);
    EXPECT_EQ(s->gatherFill, 1000);
    EXPECT_EQ(s->ports[0].queue->count.load(), 0);
    s->channels[0].used = 0;
    // A lone channel with budget 0 is not limited, so the retry sends the kept 1000 bytes first
    // and then the new 600, in the order they were written.
    s->channels[0].budget = 0;
    EXPECT_EQ(SendData(s.get(), second.data(), 600), 600);
    auto queued = Drain(s->ports[0]);
    ASSERT_EQ(Lengths(queued), (std::vector<uint32_t>{1000, 600}));
    EXPECT_EQ(PackPayload(queued[0].pack)[999], 1);
    ReleaseAll(queued);
}

// Each packet is held both in the session's buffer and in its channel's. If one of them refuses,
// the other must not keep the packet, and neither the stream number nor the channel number may be
// used up, or the receiver would wait for a packet that never existed.
TEST(SendDataTest, RefusedChannelBufferLeavesTheSessionBufferGapless)
{
    SessionPtr s = QueueOnlySession({0, 1}, 4, true);
    // Leaves channel 0 as the one choice, so all four writes fill the same channel buffer.
    s->channels[1].state = CHANNEL_UNUSED;
    s->channels[0].budget = 1000000;
    uint8_t byte = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(SendData(s.get(), &byte, 1), 1);
    auto queued = Drain(s->ports[0]);
    ReleaseAll(queued);
    // Acknowledging up to stream number 3 empties the session buffer but not the channel's, so the
    // next refusal can come only from the channel.
    ASSERT_EQ(SndBufferAck(s->sndBuffer, 3, KEY_STREAM), 0);
    // Channel 0's buffer is full: the write is refused and its number is not spent.
    EXPECT_EQ(SendData(s.get(), &byte, 1), ZLTP_ENOMEM);
    EXPECT_EQ(SndBufferCount(s->sndBuffer), 0);
    EXPECT_EQ(s->streamCounter, 4u);
    // Frees room in the channel buffer. The next write then gets number 4 in both counters, the
    // very number the refused write would have had.
    ASSERT_EQ(SndBufferAck(s->channels[0].sndBuffer, 1, KEY_SEQNO), 0);
    ASSERT_EQ(SendData(s.get(), &byte, 1), 1);
    Pack* held = SndBufferFind(s->sndBuffer, 4, KEY_STREAM);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->seqno, 4u);
    EXPECT_EQ(SndBufferCount(s->sndBuffer), 1);
    // The find handed out a reference of its own, which has to be given back.
    PackRelease(held);
    queued = Drain(s->ports[0]);
    ReleaseAll(queued);
}

TEST(SelectSubflowTest, OneChannelDropsOnlyWhenOverloadedAndInflated)
{
    SessionPtr s = QueueOnlySession({0});
    Channel& c = s->channels[0];
    // 99000 used plus 1400 passes the budget of 100000, and the RTT is inflated. Both conditions
    // are needed for a drop; the steps below take away one at a time.
    Overloaded(c, 100000, 99000);
    EXPECT_EQ(SelectSubflow(s.get(), 1400), nullptr);
    c.budget = 0;
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &c);
    // 99000 + 1400: a successful choice charges the packet to the channel, while the refusal
    // before it charged nothing.
    EXPECT_EQ(c.used.load(), 100400);
    c.budget = 100000;
    c.rtt = 100;  // not inflated
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &c);
    // With overload dropping switched off, the channel is used even though it is over budget and
    // inflated.
    s->overload = 0;
    c.rtt = 300;
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &c);
}

// With more than one channel a budget of 0 means nothing left to spend, not unlimited as for a
// lone channel. The choice then rests on the RTT and on the overload setting.
TEST(SelectSubflowTest, BudgetsSpentFallsBackOnRtt)
{
    SessionPtr s = QueueOnlySession({0, 0});
    for (int i = 0; i < 2; ++i)
        Overloaded(s->channels[i], 0, 0);
    EXPECT_EQ(SelectSubflow(s.get(), 1400), nullptr);
    s->overload = 0;
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &s->channels[1]);  // after last selected (0)
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &s->channels[0]);
    // Overload on, one channel's RTT not inflated: passes 3 and 4 find it.
    s->overload = 1;
    // 60 is within the limit of 150 for a minimum of 50, while channel 1 stays inflated. Channel 0
    // is therefore chosen twice running instead of taking turns.
    s->channels[0].rtt = 60;
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &s->channels[0]);
    EXPECT_EQ(SelectSubflow(s.get(), 1400), &s->channels[0]);
}

TEST(SelectSubflowTest, WalksTheChannelOrderRoundRobin)
{
    SessionPtr s = QueueOnlySession({0, 0});
    for (int i = 0; i < 2; ++i)
        s->channels[i].budget = 1000000;
    std::vector<int> picks;
    for (int i = 0; i < 4; ++i)
        picks.push_back(SelectSubflow(s.get(), 100)->index);
    // The walk starts after the last selected position, which is 0 at first, so channel 1 comes
    // before channel 0.
    EXPECT_EQ(picks, (std::vector<int>{1, 0, 1, 0}));

    SessionPtr p = QueueOnlySession({0, 0});
    p->channels[0].priority = 5;
    p->channels[1].priority = 9;
    // Higher priority comes first, so position 0 now holds channel 1 and position 1 holds channel
    // 0. The walk goes by position and not by channel index.
    ChannelsSortByPriority(p.get());
    for (int i = 0; i < 2; ++i)
        p->channels[i].budget = 1000000;
    EXPECT_EQ(SelectSubflow(p.get(), 100), &p->channels[0]);  // order 1, 0: after position 0
    // Unusable channels are passed over: a broken port, a channel not connected.
    p->ports[0].state = PORT_BROKEN;
    s->overload = 1;
    EXPECT_EQ(SelectSubflow(p.get(), 100), nullptr);
}

// One row of the table, with one list entry per channel. The lists from received to minRtt are
// filled together or left empty together, since the loop tests received alone; empty leaves the
// session's own values. Expected budgets go by channel index, not by priority order.
struct ScheduleCase {
    const char* name;
    std::vector<int> priority;
    std::vector<int> estimate;
    std::vector<int> received, lossPerMille, rtt, minRtt;
    int32_t sendingRate;
    std::vector<int> expected;
};

TEST(ScheduleSubChannelTest, BudgetsFromEstimatesAndTarget)
{
    // The target is 1000000. In the first row priority 9 takes 700000, priority 5 gets the 300000
    // left and priority 1 nothing. In the second, both channels of priority 5 are measured against
    // the same 300000, so each gets its full 200000 and the sum passes the target. The two
    // single-priority rows differ in one minimum RTT: 600 is inflated against 100, which gives 0,
    // but not against 550, which gives the full estimate.
    const ScheduleCase cases[] = {
        {"priority groups", {9, 9, 5, 1}, {400000, 300000, 500000, 500000}, {}, {}, {}, {}, 0,
         {400000, 300000, 300000, 0}},
        {"remaining taken at the start of a priority", {9, 5, 5, 1}, {700000, 200000, 200000, 500000},
         {}, {}, {}, {}, 0, {700000, 200000, 200000, 0}},
        {"one priority", {0, 0, 0}, {600000, 300000, 200000}, {100, 50, 0}, {10, 30, 0},
         {40, 100, 600}, {40, 100, 100}, 0, {600000, 300000, 0}},
        {"one priority, high minimum", {0, 0, 0}, {600000, 300000, 200000}, {100, 50, 0},
         {10, 30, 0}, {40, 100, 600}, {40, 100, 550}, 0, {600000, 300000, 200000}},
        {"sending rate replaces the target", {9, 5}, {400000, 500000}, {}, {}, {}, {}, 500000,
         {400000, 100000}},
    };
    for (const ScheduleCase& c : cases) {
        std::vector<int> ports(c.priority.size(), 0);
        SessionPtr s = QueueOnlySession(ports);
        s->targetBandwidth = 1000000;
        s->sendingRate = c.sendingRate;
        for (size_t i = 0; i < c.priority.size(); ++i) {
            Channel& ch = s->channels[i];
            ch.priority = c.priority[i];
            ch.estimate = c.estimate[i];
            if (!c.received.empty()) {
                ch.reportReceived = static_cast<uint16_t>(c.received[i]);
                ch.lossPerMille = c.lossPerMille[i];
                ch.rtt = static_cast<uint16_t>(c.rtt[i]);
                ch.minRtt = c.minRtt[i];
            }
        }
        // Sorted once the priorities are set, because the scheduler hands out bandwidth from the
        // highest priority down.
        ChannelsSortByPriority(s.get());
        ScheduleSubChannel(s.get());
        std::vector<int> budgets;
        for (size_t i = 0; i < c.priority.size(); ++i)
            budgets.push_back(s->channels[i].budget.load());
        EXPECT_EQ(budgets, c.expected) << c.name;
    }
}

// The allowed rise grows with the minimum: 100 for minima up to 100, 200 from 101 to 500, and 300
// at 600. It must be exceeded, not just reached, so 101 with 301 is not inflated. A current value
// below the minimum, as in 80 with 40, must not count as a huge rise.
TEST(RttInflatedTest, ThresholdsByMinimum)
{
    const struct {
        int32_t min, cur;
        bool inflated;
    } cases[] = {{80, 181, true}, {80, 180, false}, {300, 501, true}, {300, 500, false},
                 {600, 901, true}, {600, 900, false}, {100, 201, true}, {101, 301, false},
                 {500, 701, true}, {80, 40, false}};
    for (const auto& c : cases)
        EXPECT_EQ(RttInflated(c.min, c.cur), c.inflated) << c.min << " " << c.cur;
}

// Channel 1 has not yet been marked as received on, so data chosen for channel 0 is also queued
// there. Once it is marked, it gets a copy only when a keep-alive is due.
TEST(SubflowSendTest, RedundancyCopiesGoOnUnprovenChannelsAndKeepAlives)
{
    SessionPtr s = QueueOnlySession({0, 1}, 64, true);
    s->channels[0].budget = 1000000;
    s->channels[0].receivedFlag = 1;
    uint8_t byte = 0;
    ASSERT_EQ(SendData(s.get(), &byte, 1), 1);
    auto copies = Drain(s->ports[1]);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].channel, 1);
    // The queue entry names the channel it travels on, while the pack keeps the channel that
    // numbered it.
    EXPECT_EQ(copies[0].pack->chanIndex, 0);
    auto queued = Drain(s->ports[0]);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].pack, copies[0].pack);  // the same record, no copy
    EXPECT_EQ(s->channels[1].dataCounter, 0u);   // no number of the other channel
    // The one record was in two queues, and each drained list is released for itself.
    ReleaseAll(copies);
    ReleaseAll(queued);

    // Proven with budget 0: one copy per keep-alive mark.
    s->channels[1].receivedFlag = 1;
    // The first send uses up the mark, so three sends give one copy and one log line.
    s->channels[1].keepAliveFlag = 1;
    LogCapture log(4);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SendData(s.get(), &byte, 1), 1);
    EXPECT_EQ(testing::CountOf(log.Text(), "Sending packet to keep alive, ch:1 ,"), 1);
    copies = Drain(s->ports[1]);
    EXPECT_EQ(copies.size(), 1u);
    ReleaseAll(copies);
    queued = Drain(s->ports[0]);
    ReleaseAll(queued);
}

TEST(SubflowSendTest, StoppedPortTakesNothing)
{
    SessionPtr s = QueueOnlySession({0});
    Pack* pack = PackNew(10, 0, 0);
    PackRef(pack);
    s->ports[0].state = PORT_BROKEN;
    EXPECT_EQ(SubflowSend(&s->channels[0], pack), 0);
    EXPECT_EQ(s->ports[0].queue->count.load(), 0);
    // Just the test's own reference remains, so the refused pack was not kept anywhere.
    EXPECT_EQ(pack->refCount.load(), 1);
    PackRelease(pack);
}

// Members of a repair packet, by data seqno (streamSeqno equals seqno on one channel).
std::vector<uint32_t> MembersOf(Pack* repair)
{
    // The pack must carry the member option, so callers first assert that it is a PACK_ANC.
    const AncMembers* m = PackFindOption(repair, OPT_ANC_MEMBERS);
    return std::vector<uint32_t>(m->members, m->members + m->count);
}

TEST(SubflowSendTest, FecGroupsCloseEveryKPlusOnePackets)
{
    // The second start puts the 31-bit wrap inside the group: packets 1 to 3 are 0x7FFFFFFD to
    // 0x7FFFFFFF and packet 4 is 0.
    for (uint32_t start : {0u, 0x7FFFFFFDu}) {
        SessionPtr s = QueueOnlySession({0});
        s->fec = 1;
        // Both counters start at the same number, so that stream and channel numbers stay equal
        // and members can be compared with seqnos.
        s->channels[0].dataCounter = start;
        s->streamCounter = start;
        FecParamsUpdate(&s->channels[0], 25, 75, 1);
        ASSERT_EQ(s->channels[0].fecGroupSize.load(), 4);
        uint8_t byte = 0;
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(SendData(s.get(), &byte, 1), 1);
        auto queued = Drain(s->ports[0]);
        // Six data packets and two repairs. With a group size of 4 the fifth packet closes the
        // group, and its repairs are queued ahead of it, at places 4 and 5.
        ASSERT_EQ(queued.size(), 8u);
        auto seq = [start](uint32_t n) { return (start + n - 1) & 0x7FFFFFFF; };  // packet n
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(queued[i].pack->seqno, seq(i + 1));
        ASSERT_EQ(queued[4].pack->type, PACK_ANC);
        ASSERT_EQ(queued[5].pack->type, PACK_ANC);
        // Members are interleaved, 2 with 4 and 3 with 5, so two neighbouring losses fall to
        // different repairs. Packet 1 is in neither.
        EXPECT_EQ(MembersOf(queued[4].pack), (std::vector<uint32_t>{seq(2), seq(4)}));
        EXPECT_EQ(MembersOf(queued[5].pack), (std::vector<uint32_t>{seq(3), seq(5)}));
        EXPECT_EQ(queued[4].pack->session, s.get());
        EXPECT_EQ(queued[6].pack->seqno, seq(5));
        EXPECT_EQ(queued[7].pack->seqno, seq(6));
        EXPECT_EQ(s->channels[0].fecCounter.load(), 1);
        ReleaseAll(queued);
    }
}

// Repairs are built from packs still held in the channel's send buffer. Once a member has been
// acknowledged and removed, the whole group is given up: not even the repair for packets 3 and 5
// is queued.
TEST(SubflowSendTest, FecBuildsNothingWhenAMemberIsGone)
{
    SessionPtr s = QueueOnlySession({0});
    s->fec = 1;
    FecParamsUpdate(&s->channels[0], 25, 75, 1);
    uint8_t byte = 0;
    for (int i = 0; i < 4; ++i)
        SendData(s.get(), &byte, 1);
    SndBufferAck(s->channels[0].sndBuffer, 1, KEY_SEQNO);  // packet 2 acknowledged
    SendData(s.get(), &byte, 1);
    auto queued = Drain(s->ports[0]);
    EXPECT_EQ(queued.size(), 5u);
    for (const Queued& q : queued)
        EXPECT_EQ(q.pack->type, PACK_DATA);
    EXPECT_EQ(s->channels[0].fecCounter.load(), 0);
    ReleaseAll(queued);
}

TEST(SubflowSendTest, FecGroupsOfSeventeenAreNotQueued)
{
    SessionPtr s = QueueOnlySession({0});
    s->fec = 1;
    // Set directly, without FecParamsUpdate, to get exactly this size. The group closes on the
    // 18th packet, is counted as useless and adds nothing to the queue.
    s->channels[0].fecGroupSize = 17;
    s->channels[0].fecLossRatio = 0.05f;
    uint8_t byte = 0;
    for (int i = 0; i < 18; ++i)
        SendData(s.get(), &byte, 1);
    auto queued = Drain(s->ports[0]);
    EXPECT_EQ(queued.size(), 18u);
    EXPECT_EQ(s->fecUselessGroups.load(), 1u);
    ReleaseAll(queued);
}

TEST(PolicingTest, TokensDecideForDataAndRepairsOnly)
{
    SessionPtr s = QueueOnlySession({0});
    Port& port = s->ports[0];
    port.rate = 1000000;
    // Sets the token count and asks for a verdict on a fresh pack. The pack never enters a queue,
    // so it is freed directly.
    auto verdict = [&](uint8_t type, int32_t tokens) {
        Pack* p = PackNew(8, 0, 0);
        p->type = type;
        port.tokens = tokens;
        bool ok = PortPolice(&port, p);
        PackFree(p);
        return ok;
    };
    {
        LogCapture log(2);
        EXPECT_FALSE(verdict(PACK_DATA, -5));
        EXPECT_NE(log.Text().find("TC trigger level 1: -5\n"), std::string::npos);
    }
    {
        LogCapture log(2);
        // Repairs need a larger reserve than data: 1000 tokens stop a repair but let data through,
        // so repairs give way first when the port runs short.
        EXPECT_FALSE(verdict(PACK_ANC, 1000));
        EXPECT_NE(log.Text().find("TC trigger level 2: 1000\n"), std::string::npos);
    }
    EXPECT_TRUE(verdict(PACK_DATA, 1000));
    EXPECT_FALSE(verdict(PACK_ANC, 0));
    EXPECT_TRUE(verdict(PACK_ANC, 65536));
    // Acknowledgements, handshakes and FIN pass however deep the debt, as holding them back would
    // stall the connection itself.
    for (uint8_t type : {PACK_ACK, PACK_HANDSHAKE, PACK_HANDSHAKE_ANSWER, PACK_FIN})
        EXPECT_TRUE(verdict(type, -100000)) << int(type);
}

// A tick adds rate times elapsed microseconds divided by a million, so at this rate one token per
// microsecond: -5000 becomes -4000 after 1000. A count of 634880 is kept, but one more puts the
// bucket back to 65536 instead of holding it at the top.
TEST(PolicingTest, TokenTicksClampAndOverflowToTheStart)
{
    SessionPtr s = QueueOnlySession({0});
    Port& port = s->ports[0];
    port.rate = 1000000;
    const struct {
        int32_t before;
        int64_t elapsedUs;
        int32_t after;
    } cases[] = {{634879, 2, 65536}, {634878, 2, 634880}, {-5000, 1000, -4000}, {0, 0, 0}};
    for (const auto& c : cases) {
        port.tokens = c.before;
        PortTokenTick(&port, c.elapsedUs);
        EXPECT_EQ(port.tokens.load(), c.after) << c.before;
    }
    // Two seconds at this rate add 4000000000 tokens, more than 32 bits with a sign can hold. The
    // sum has to be formed in a wider type, or it could wrap to a negative count and block the
    // port.
    port.rate = 2000000000;
    port.tokens = 600000;
    PortTokenTick(&port, 2000000);
    EXPECT_EQ(port.tokens.load(), 65536);
    // Without a rate the tick leaves the tokens as they are.
    port.rate = 0;
    port.tokens = 5;
    PortTokenTick(&port, 2000000);
    EXPECT_EQ(port.tokens.load(), 5);
}

TEST(PacingOptionTest, EmptyNameSetsAllAndTurnsFecOff)
{
    SessionPtr s = QueueOnlySession({0, 1});
    std::strcpy(s->ports[1].interfaceName, "eth1");
    char name[64] = {};
    s->fec = 1;
    // A rate of 0 means no pacing, so FEC stays on; the first real rate turns it off.
    EXPECT_EQ(SetPortRate(s.get(), name, 0), 0);
    EXPECT_EQ(s->fec.load(), 1);
    EXPECT_EQ(SetPortRate(s.get(), name, 5000000), 0);
    EXPECT_EQ(s->fec.load(), 0);
    // An empty name also records the rate as the session's default, besides setting it on both
    // existing ports.
    EXPECT_EQ(s->portRateDefault, 5000000);
    EXPECT_EQ(s->ports[0].rate.load(), 5000000);
    EXPECT_EQ(s->ports[1].rate.load(), 5000000);
    std::strcpy(name, "eth1");
    // A named port changes alone; the other keeps the rate set for all.
    EXPECT_EQ(SetPortRate(s.get(), name, 1000), 0);
    EXPECT_EQ(s->ports[0].rate.load(), 5000000);
    EXPECT_EQ(s->ports[1].rate.load(), 1000);
    std::strcpy(name, "eth9");
    EXPECT_EQ(SetPortRate(s.get(), name, 1000), ZLTP_ENOTFOUND);
    // The lookup must stop at the 64 bytes of the field and report no match, not read on in search
    // of a terminator.
    std::memset(name, 'x', sizeof name);  // no terminator within 64 bytes
    EXPECT_EQ(SetPortRate(s.get(), name, 1000), ZLTP_ENOTFOUND);
}

} // namespace
} // namespace zltp
