// Sessions, channels and the placing of received packets.
#include "platform/Log.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "session/SessionOps.h"
#include "support/TestSession.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zltp {
namespace {

using testing::DataPacket;
using testing::NewSession;
using testing::SessionPtr;

// Checks the defaults and inheritance of sessions, the set-up of buffers and channels, and where
// arriving packets end up: in the session's buffer, the channel's buffer or the ring of delivered
// packets. Tests with channels initialise them first, then set channelCount, and only then use
// them through the session. Packets are reference counted, so the live-packet count shows whether
// a buffer let go of what it held.
TEST(SessionTest, NewSessionDefaultsAndAChildTakesTheListenersSettings)
{
    SessionPtr parent(SessionNew(nullptr));
    ASSERT_NE(parent, nullptr);
    // Defaults, then every setting a child copies changed on the listener.
    struct Setting {
        const char* name;
        int64_t defaultValue;
        // Every getter widens to int64_t so that fields of different types fit one table. The
        // lambdas capture nothing, which lets them convert to plain function pointers.
        int64_t (*get)(const Session&);
        void (*set)(Session&);
    } settings[] = {
        {"handshake interval", 100000, [](const Session& s) -> int64_t { return s.handshakeInterval; }, [](Session& s) { s.handshakeInterval = 7; }},
        {"MTU", 1500, [](const Session& s) -> int64_t { return s.mtu; }, [](Session& s) { s.mtu = 1300; }},
        {"statistics period", 250000, [](const Session& s) -> int64_t { return s.statPeriod; }, [](Session& s) { s.statPeriod = 9; }},
        {"rate period", 1000000, [](const Session& s) -> int64_t { return s.ratePeriod; }, [](Session& s) { s.ratePeriod = 9; }},
        {"ACK interval", 50000, [](const Session& s) -> int64_t { return s.ackInterval; }, [](Session& s) { s.ackInterval = 9; }},
        {"receive buffer", 32768, [](const Session& s) -> int64_t { return s.rcvBufferSize; }, [](Session& s) { s.rcvBufferSize = 9; }},
        {"send buffer", 32768, [](const Session& s) -> int64_t { return s.sndBufferSize; }, [](Session& s) { s.sndBufferSize = 9; }},
        {"timer tick", 10000, [](const Session& s) -> int64_t { return s.timerTick; }, [](Session& s) { s.timerTick = 9; }},
        {"echo window", 5000, [](const Session& s) -> int64_t { return s.echoWindow; }, [](Session& s) { s.echoWindow = 9; }},
        {"early-ACK spacing", 20000, [](const Session& s) -> int64_t { return s.earlyAckSpacing; }, [](Session& s) { s.earlyAckSpacing = 9; }},
        {"delivered ring", 32, [](const Session& s) -> int64_t { return s.deliveredCapacity; }, [](Session& s) { s.deliveredCapacity = 9; }},
        {"idle period", 100000, [](const Session& s) -> int64_t { return s.idlePeriod; }, [](Session& s) { s.idlePeriod = 9; }},
        {"hole wait", 3000, [](const Session& s) -> int64_t { return s.holeWait; }, [](Session& s) { s.holeWait = 9; }},
        {"latency", 0, [](const Session& s) -> int64_t { return s.latency; }, [](Session& s) { s.latency = 9; }},
        {"port rate default", 0, [](const Session& s) -> int64_t { return s.portRateDefault; }, [](Session& s) { s.portRateDefault = 9; }},
        {"FEC", 0, [](const Session& s) -> int64_t { return s.fec; }, [](Session& s) { s.fec = 1; }},
        {"no-delay", 1, [](const Session& s) -> int64_t { return s.noDelay; }, [](Session& s) { s.noDelay = 0; }},
        {"redundancy", 1, [](const Session& s) -> int64_t { return s.redundancy; }, [](Session& s) { s.redundancy = 0; }},
        {"delay report", 0, [](const Session& s) -> int64_t { return s.delayReport; }, [](Session& s) { s.delayReport = 1; }},
        {"overload", 1, [](const Session& s) -> int64_t { return s.overload; }, [](Session& s) { s.overload = 0; }},
    };
    for (const Setting& setting : settings) {
        EXPECT_EQ(setting.get(*parent), setting.defaultValue) << setting.name;
        // Each setter writes a value other than the default, so a child that merely kept its
        // defaults would fail the comparison below.
        setting.set(*parent);
    }
    // The setter wrote only the MTU field, so the payload size still belongs to the default: 1500
    // - 100 = 1400. The child works out its own from the copied MTU: 1300 - 100 = 1200.
    EXPECT_EQ(parent->payloadSize, 1400);
    EXPECT_EQ(parent->socketOps.create, DefaultSocketOps().create);
    FILE* log = std::tmpfile();
    parent->delayLog = log;
    parent->socketOps.create = nullptr;
    // The id and the bandwidth are made non-zero so that the zeros expected in the child prove
    // they were not copied.
    parent->sessionId = 0x1234;
    parent->targetBandwidth = 5;  // not a setting a child takes

    SessionPtr child(SessionNew(parent.get()));
    ASSERT_NE(child, nullptr);
    for (const Setting& setting : settings)
        EXPECT_EQ(setting.get(*child), setting.get(*parent)) << setting.name;
    EXPECT_EQ(child->payloadSize, 1200);
    EXPECT_EQ(child->delayLog, log);
    EXPECT_EQ(child->socketOps.create, nullptr);
    EXPECT_EQ(child->parent, parent.get());
    EXPECT_EQ(child->sessionId, 0u);  // a listener's child takes the peer's id later
    EXPECT_EQ(child->targetBandwidth, 0);
    std::fclose(log);
}

TEST(SessionTest, BuffersOnceAndNotBelowOneSlot)
{
    SessionPtr session(SessionNew(nullptr));
    session->rcvBufferSize = 0;
    EXPECT_EQ(SessionInitBuffers(session.get()), ZLTP_EINVAL);
    // A refused size leaves the session uninitialised, so the next call with a usable size still
    // does the work.
    EXPECT_EQ(session->initialised, 0);
    session->rcvBufferSize = 16;
    ASSERT_EQ(SessionInitBuffers(session.get()), 0);
    RcvBuffer* buffer = session->rcvBuffer;
    EXPECT_EQ(buffer->capacity, 16);
    EXPECT_EQ(SessionInitBuffers(session.get()), 0);
    // A repeated call succeeds but keeps the same buffer; replacing it would lose any packets it
    // held.
    EXPECT_EQ(session->rcvBuffer, buffer);
    EXPECT_LT(MsSince(&session->startTime), 1000u);
}

TEST(SessionTest, ChannelsOrderedByPriority)
{
    SessionPtr session = NewSession(16);
    const int priorities[] = {5, 9, 9, 1};
    for (int i = 0; i < 4; ++i) {
        session->ports[i].priority = priorities[i];
        ASSERT_EQ(ChannelInit(&session->channels[i], session.get(), &session->ports[i], i), 0);
    }
    session->channelCount = 4;
    ChannelsSortByPriority(session.get());
    std::vector<int> order;
    for (int i = 0; i < 4; ++i)
        order.push_back(session->channelOrder[i]->index);
    // Highest priority first. Channels 1 and 2 share priority 9 and keep their index order, then
    // come channel 0 with 5 and channel 3 with 1.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3}));
}

TEST(SessionTest, ChannelSetUpAfreshFreesWhatItHeld)
{
    SessionPtr session = NewSession(16);
    Channel* channel = &session->channels[0];
    ASSERT_EQ(ChannelInit(channel, session.get(), nullptr, 0), 0);
    session->channelCount = 1;
    Pack* held = DataPacket(3, 3);
    // The test never gives this reference back itself. The live count of 0 further down therefore
    // shows that the buffer took it over and released it when the channel was set up again.
    PackRef(held);
    ASSERT_EQ(RcvBufferInsert(channel->rcvBuffer, held, 3), 0);
    ASSERT_EQ(LossListInsert(channel, 1, 2), 0);
    // A value that a fresh channel does not have, so a leftover would show.
    channel->highestSeqno = 77;
    // Again on the same slot: the old buffer's packet is released, nothing leaks (LSan).
    ASSERT_EQ(ChannelInit(channel, session.get(), nullptr, 0), 0);
    EXPECT_EQ(PackLiveCount(), 0);
    EXPECT_EQ(channel->lossList->count, 0);
    // The number just before 0 on the 31-bit circle, so 0 is the next one expected.
    EXPECT_EQ(channel->highestSeqno, 0x7FFFFFFFu);
}

struct ExtendedSession : ::testing::Test {
    // Made with size 64, the figure the beyond-the-window case below builds on.
    SessionPtr session = NewSession(64);
    void SetUp() override
    {
        // Set before the channels are initialised and before any packet goes in, so every step of
        // these tests sees an extended session.
        session->extended = 1;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(ChannelInit(&session->channels[i], session.get(), nullptr, i), 0);
        session->channelCount = 2;
    }
};

TEST_F(ExtendedSession, PacketItsChannelAlreadyHoldsIsRefusedAndCounted)
{
    // The arguments are the channel number 7, the stream number 10 and the channel index 1.
    ASSERT_EQ(SessionInsertPacket(session.get(), DataPacket(7, 10, 1)), 0);
    const uint32_t ordered = RcvBufferOrdered(session->rcvBuffer);
    // The same channel number again, under another stream number.
    EXPECT_EQ(SessionInsertPacket(session.get(), DataPacket(7, 11, 1)), ZLTP_EHELD);
    EXPECT_EQ(session->channels[1].refusedHeld, 1u);
    EXPECT_EQ(session->channels[1].refusedOther, 0u);
    // The refused packet must leave no trace in the session's buffer either: the ordered point has
    // not moved, and stream number 11 cannot be found.
    EXPECT_EQ(RcvBufferOrdered(session->rcvBuffer), ordered);
    Pack* notThere = RcvBufferFind(session->rcvBuffer, 11, KEY_STREAM);
    EXPECT_EQ(notThere, nullptr);
    PackRelease(notThere);
    // A number beyond the channel's window is counted apart.
    EXPECT_EQ(SessionInsertPacket(session.get(), DataPacket(7 + 64, 12, 1)), ZLTP_EBEYOND);
    // 7 + 64 = 71 falls outside a window of 64. It raises this counter, while refusedHeld is kept
    // for duplicates.
    EXPECT_EQ(session->channels[1].refusedOther, 1u);
    // A channel that does not exist.
    EXPECT_EQ(SessionInsertPacket(session.get(), DataPacket(1, 13, 5)), ZLTP_EPACKET);
    EXPECT_EQ(PackLiveCount(), 1);  // the accepted packet, held by both buffers
}

TEST_F(ExtendedSession, OneWayDelayLargestLoggedOnceNegativeStoredAndLogFileWritten)
{
    FILE* log = std::tmpfile();
    session->delayLog = log;
    // The session started 5 s ago; the first packet left at sender time 1000 and arrived at
    // 4000 ms.
    TimeNowMono(&session->startTime);
    session->startTime.tv_sec -= 5;
    // A delay is the time passed at the receiver since its base less the time passed at the sender
    // since its own, so the two clocks need not agree: (5000 - 4000) - (1500 - 1000) = 500. Sent
    // at 3000, it is 1000 - 2000 = -1000.
    session->senderBase = 1000;
    session->receiverBase = 4000;

    // Raised so that the line about a new largest delay is printed and can be captured; put back
    // to 1 afterwards, because the level outlives this test.
    LogLevelSet(3);
    ::testing::internal::CaptureStdout();
    // Sent at 1500, arrived at about 5000: about 500 ms.
    ASSERT_EQ(SessionInsertPacket(session.get(), DataPacket(0, 0, 0, 1500)), 0);
    // Read now, because each later packet overwrites lastDelay.
    const int32_t first = session->lastDelay.load();
    // Sent at 1600: about 400 ms, not a new largest.
    ASSERT_EQ(SessionInsertPacket(session.get(), DataPacket(0, 1, 1, 1600)), 0);
    // Sent at 3000: negative, kept as it is.
    ASSERT_EQ(SessionInsertPacket(session.get(), DataPacket(1, 2, 0, 3000)), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    LogLevelSet(1);

    // The margin allows for the time the test itself takes between setting the start and
    // inserting.
    EXPECT_NEAR(first, 500, 100);
    EXPECT_EQ(session->maxDelay.load(), first);
    EXPECT_NEAR(session->lastDelay.load(), -1000, 100);
    // The last packet's sender time counted from the sender's base: 3000 - 1000.
    EXPECT_EQ(session->senderTime.load(), 2000);
    size_t lines = 0;
    // Each search starts one character past the last hit. One line is expected, since neither 400
    // nor -1000 exceeds the first delay of about 500.
    for (size_t at = out.find("Packet delay max"); at != std::string::npos; at = out.find("Packet delay max", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;

    // The writes left the position at the end of the file, so it must go back before the three
    // values, one for each packet, can be read.
    std::rewind(log);
    int values[3] = {};
    ASSERT_EQ(std::fscanf(log, "%d\n%d\n%d\n", &values[0], &values[1], &values[2]), 3);
    EXPECT_EQ(values[0], first);
    EXPECT_EQ(values[2], session->lastDelay.load());
    std::fclose(log);

    // A delay log that refuses writes does not stop the packets.
    FILE* readOnly = std::fopen("/dev/null", "r");
    session->delayLog = readOnly;
    EXPECT_EQ(SessionInsertPacket(session.get(), DataPacket(2, 3, 0, 3000)), 0);
    std::fclose(readOnly);
    // The file is closed but the session lives on until the test returns, so the pointer must not
    // stay behind.
    session->delayLog = nullptr;
}

TEST(DeliveredRingTest, KeepsTheMostRecentAndLookUpFindsBufferThenRing)
{
    SessionPtr session = NewSession(64);
    ASSERT_EQ(ChannelInit(&session->channels[0], session.get(), nullptr, 0), 0);
    session->channelCount = 1;
    // Exactly fills the ring, whose default capacity is 32, so the next packet must push one out.
    for (uint32_t s = 0; s < 32; ++s) {
        Pack* pack = DataPacket(s, s);
        PackRef(pack);
        ASSERT_EQ(SessionKeepDelivered(session.get(), pack), 0);
    }
    EXPECT_EQ(PackLiveCount(), 32);
    Pack* next = DataPacket(32, 32);
    PackRef(next);
    ASSERT_EQ(SessionKeepDelivered(session.get(), next), 0);
    EXPECT_EQ(PackLiveCount(), 32);  // the oldest went
    // Place 0 holds the oldest packet kept: once number 0 is gone, places 0 to 31 hold 1 to 32.
    EXPECT_EQ(session->deliveredRing[0]->streamSeqno, 1u);
    EXPECT_EQ(session->deliveredRing[31]->streamSeqno, 32u);

    // 40 waits in the delivery buffer; 5 only in the ring.
    ASSERT_EQ(SessionInsertPacket(session.get(), DataPacket(40, 40)), 0);
    Pack* inBuffer = SessionLookupPacket(session.get(), 40);
    ASSERT_NE(inBuffer, nullptr);
    // One reference is the buffer's and one was added by the look-up for its caller, who must
    // release it.
    EXPECT_EQ(inBuffer->refCount.load(), 2);
    PackRelease(inBuffer);
    EXPECT_EQ(SessionLookupPacket(session.get(), 5), nullptr);  // FEC off: the ring is not searched
    session->fec = 1;
    Pack* inRing = SessionLookupPacket(session.get(), 5);
    ASSERT_NE(inRing, nullptr);
    EXPECT_EQ(inRing->streamSeqno, 5u);
    PackRelease(inRing);
    EXPECT_EQ(SessionLookupPacket(session.get(), 0), nullptr);  // pushed out
}

} // namespace
} // namespace zltp
