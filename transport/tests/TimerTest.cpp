// The timer worker's passes at chosen times (no threads), and the heart-beat, keep-alive,
// FIN and close over real sessions.
#include "conn/Conn.h"
#include "platform/Time.h"
#include "recv/AckRecord.h"
#include "session/Session.h"
#include "support/ConnFixture.h"
#include "support/LogCapture.h"
#include "support/RecvSession.h"
#include "support/SendSession.h"
#include "support/WallClock.h"
#include "wire/Bytes.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace zltp;
using namespace zltp::testing;

namespace {

// The first group of tests builds a session with QueueOnlySession, writes its times and counters
// by hand, hands TimerPass a chosen "now" and counts what was queued on port 0. QueuedOf drains
// the port as it counts, so each count covers only what came after the previous drain. The later
// groups use Connected, a client and an accepted child over loopback, and wait in real time while
// they watch state, log text and the counts of threads, descriptors and packs.
constexpr int kSecond = 1000000;

// The offset passes through a uint32_t of microseconds, so ms must lie between 0 and 4294967
// (about 71 minutes); a negative value would wrap into a large step forward.
struct timeval At(const struct timeval& base, int64_t ms)
{
    struct timeval t = base;
    TimeAddUsec(&t, static_cast<uint32_t>(ms * 1000));
    return t;
}

// Packets of one type queued on the port, released.
int QueuedOf(Port& port, uint8_t type, std::vector<uint16_t>* serials = nullptr)
{
    std::vector<zltp::testing::Queued> all = Drain(port);
    int n = 0;
    for (auto& q : all) {
        if (q.pack->type == type) {
            ++n;
            // Serials are appended, not replaced, so one vector can gather several calls. The
            // serial is read from the first two payload bytes, which suits the ACKs this is used
            // for.
            if (serials)
                serials->push_back(GetU16(PackPayload(q.pack)));
        }
    }
    // Releasing comes last because the loop still reads payloads. Packs of other types are
    // released too, though not counted.
    ReleaseAll(all);
    return n;
}

// The expected values fit one and a half times the smallest channel rtt, held between 50 and 750
// ms: 20 gives 30, raised to 50; 40 and 41 give 60; 600 and 501 give 751.5, lowered to 750.
TEST(TimerTest, RetransmissionInterval)
{
    struct Case {
        std::vector<int> rtts;
        uint32_t us;
    } cases[] = {
        {{20}, 50000}, {{100}, 150000}, {{40, 41}, 60000}, {{100, 600}, 150000}, {{600, 501}, 750000},
    };
    for (const Case& c : cases) {
        SessionPtr s = QueueOnlySession(std::vector<int>(c.rtts.size(), 0));
        for (size_t i = 0; i < c.rtts.size(); ++i)
            s->channels[i].rtt = static_cast<uint16_t>(c.rtts[i]);
        EXPECT_EQ(RetransIntervalUs(s.get()), c.us) << c.rtts[0];
    }
}

// The rate must use each period's real length: 100000 bytes in 250 ms and 104000 in 260 ms are
// both 400000 bytes a second, while a fixed 250 ms would make the second 416000.
TEST(TimerTest, SendPeriodCloseAndALateTickKeepTheGrid)
{
    SessionPtr s = QueueOnlySession({0});
    Channel& c = s->channels[0];
    c.sendBytes = 100000;
    SendPeriodClose(&c, 250000);
    c.sendBytes = 104000;
    SendPeriodClose(&c, 260000);
    EXPECT_EQ(c.sendRate.load(), 400000);

    // A tick 30 ms late closes a period of 280 ms; the next is due 250 ms after the old due
    // time, not after the late tick.
    const struct timeval due = s->statTimer;
    TimerPass(s.get(), At(due, 30));
    EXPECT_EQ(c.sendPeriodLength[1], 280000u);
    EXPECT_EQ(TimeSubUsec64(s->statTimer, due), 250000);
    // The count is ignored; the call is there to drain and release whatever the pass queued.
    QueuedOf(s->ports[0], PACK_ACK);
}

TEST(TimerTest, NoAckBeforeDataThenOnePerIntervalWithItsSerialRecorded)
{
    SessionPtr s = QueueOnlySession({0, 0});
    struct timeval now;
    TimeNowMono(&now);
    // Both times are set to this very moment so that neither the keep-alive nor the heart-beat
    // limit can act, and the count of 0 depends on dataSeen alone.
    s->lastSend = MsSinceAt(s->startTime, now);
    s->lastReceive = s->lastSend.load();
    TimerPass(s.get(), now);
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK), 0);
    s->dataSeen = 1;
    // Makes the first ACK due exactly at this pass. The passes at 20 and 50 ms then place the
    // interval above 20 ms and no higher than 50.
    s->ackTimer = now;
    std::vector<uint16_t> serials;
    TimerPass(s.get(), now);
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK, &serials), 2);  // one per channel
    TimerPass(s.get(), At(now, 20));
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK), 0);
    TimerPass(s.get(), At(now, 50));
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK, &serials), 2);
    // Two passes with two ACKs each; the drain at 20 ms passed no vector.
    ASSERT_EQ(serials.size(), 4u);
    for (uint16_t serial : serials) {
        if (serial == 0)
            continue;
        uint32_t time = 0;
        EXPECT_EQ(AckRecordFind(s->ackRing, serial, &time), 0) << serial;
    }
}

TEST(TimerTest, KeepAliveAndHeartBeat)
{
    SessionPtr s = QueueOnlySession({0, 0});
    struct timeval now;
    TimeNowMono(&now);
    // The times are unsigned milliseconds since startTime. In a young session elapsed - 999 may
    // wrap below zero, yet elapsed minus that value is still 999 modulo 2^32.
    const uint32_t elapsed = MsSinceAt(s->startTime, now);
    s->lastReceive = elapsed;
    s->lastSend = elapsed - 999;
    EXPECT_TRUE(TimerPass(s.get(), now));
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK), 0);
    {
        LogCapture log(3);
        // The keep-alive limit is inclusive: 999 ms without sending queues nothing, 1000 ms queues
        // one ACK on each of the two channels.
        s->lastSend = elapsed - 1000;
        EXPECT_TRUE(TimerPass(s.get(), now));
        EXPECT_EQ(CountOf(log.Text(), "Sending keep-alive packet "), 2);
    }
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK), 2);
    // Once queued, the next tick does not send another.
    EXPECT_TRUE(TimerPass(s.get(), At(now, 10)));
    EXPECT_EQ(QueuedOf(s->ports[0], PACK_ACK), 0);

    // The receive limit is inclusive as well: TimerPass still returns true at 4999 ms of silence
    // and false at 5000.
    struct Case {
        uint32_t sinceReceive;
        bool alive;
    } cases[] = {{4999, true}, {5000, false}};
    for (const Case& c : cases) {
        s->lastReceive = elapsed - c.sinceReceive;
        EXPECT_EQ(TimerPass(s.get(), now), c.alive) << c.sinceReceive;
        QueuedOf(s->ports[0], PACK_ACK);
    }
    // The millisecond counter wraps after 49.7 days: 8.3 s of silence across the wrap still
    // ends the session.
    const struct timeval early = At(s->startTime, 100);
    // At 100 ms, 100 - 0xFFFFE000 wraps to 8192 + 100 = 8292 ms, past the limit of 5000. With
    // 0xFFFFFF00 it is 256 + 100 = 356 ms, so the session lives on.
    s->lastReceive = 0xFFFFE000u;
    s->lastSend = 100;
    EXPECT_FALSE(TimerPass(s.get(), early));
    s->lastReceive = 0xFFFFFF00u;
    EXPECT_TRUE(TimerPass(s.get(), early));
    QueuedOf(s->ports[0], PACK_ACK);
}

TEST(TimerTest, SessionBoundLongBeforeConnectClosesAtTheFirstPass)
{
    SilentPeer silent;
    zltpv3_session* h = zltpv3_open(0);
    ASSERT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", 0, 0), 0);
    Session* s = reinterpret_cast<Session*>(h);
    // The step falls between bind and connect and is larger than the 5000 ms receive limit, so the
    // silence already counts as too long when connect starts.
    Advance(s, 6000);
    const PeerAddress peer = Peer("127.0.0.1", silent.port);
    EXPECT_EQ(zltpv3_connect(h, &peer, 1, 2 * kSecond), ZLTP_ETIMEOUT);
    EXPECT_EQ(s->state.load(), STATE_CLOSED);
    zltpv3_close(h);
}

// A connected client and the listener's child.
struct Connected {
    // Declared first, so destroyed last: the destructor body closes the client while the listener
    // is still up, then the listener closes itself.
    Listener listener;
    zltpv3_session* client = zltpv3_open(0);
    Session* child = nullptr;
    bool ok = false;
    Connected()
    {
        // Port 0 only avoids indexing an empty vector; Ok() below then stops the chain before any
        // connect. Connect runs to its end before accept is called, both on this thread.
        const PeerAddress peer = Peer("127.0.0.1", listener.ports.empty() ? 0 : listener.ports[0]);
        ok = listener.Ok() && zltpv3_connect(client, &peer, 1, 5 * kSecond) == 0 &&
             (child = AcceptInternal(listener.session, 5 * kSecond)) != nullptr;
    }
    ~Connected()
    {
        // Closes whatever client holds at that moment, so a test may close the first session and
        // put another in its place. The child is not closed here.
        if (client)
            zltpv3_close(client);
    }
    Session* Client() const { return reinterpret_cast<Session*>(client); }
};

TEST(HeartBeatTest, IdleSessionsStayUpOnKeepAlivesAcrossWallClockSteps)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    LogCapture log(3);
    // The steps of +10, -20 and +10 s add up to zero, which leaves the clock as it was for later
    // tests. The two sleeps make 6 s, longer than the 5 s receive limit, so only keep-alives can
    // hold the sessions up.
    ShiftWallClock(10 * kSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ShiftWallClock(-20 * kSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ShiftWallClock(10 * kSecond);
    const std::string text = log.Text();
    EXPECT_EQ(c.Client()->state.load(), STATE_ESTABLISHED);
    EXPECT_EQ(c.child->state.load(), STATE_ESTABLISHED);
    // At most one keep-alive a second on each side (one channel each), at least a few.
    const int keepAlives = CountOf(text, "Sending keep-alive packet ");
    EXPECT_GE(keepAlives, 4) << text;
    EXPECT_LE(keepAlives, 14) << text;
}

TEST(HeartBeatTest, AnOutageClosesTheSession)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    LogCapture log(1);
    // The listener's port stops: the child is neither heard nor hears.
    c.listener.session->ports[0].state = PORT_STOPPED;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return c.Client()->state.load() == STATE_CLOSED; }, 20000));
    const auto took = std::chrono::steady_clock::now() - start;
    // The last packet may have come up to a second before the port stopped, as keep-alives are a
    // second apart: 5000 - 1000 ms, less 100 ms of slack.
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_NE(log.Text().find("closed without heart-beat"), std::string::npos);
    char buffer[16];
    EXPECT_EQ(zltpv3_send(c.client, buffer, sizeof buffer, 0), ZLTP_ECLOSED);
    EXPECT_EQ(zltpv3_recv(c.client, buffer, sizeof buffer), ZLTP_ECLOSED);
}

TEST(CloseTest, TheServerClosingEndsTheClientAfterItsData)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    std::vector<uint8_t> data(1316 * 10, 0x47);
    ASSERT_EQ(zltpv3_send(Handle(c.child), data.data(), static_cast<int>(data.size()), 0),
              static_cast<int>(data.size()));
    // Capturing starts before the close so that the client's FIN line cannot be missed.
    LogCapture log(3);
    zltpv3_close(Handle(c.child));
    char buffer[16];
    // Each poll is a real receive, so data that arrived before the FIN is taken and dropped until
    // the closed result shows.
    EXPECT_TRUE(WaitFor([&] { return zltpv3_recv(c.client, buffer, sizeof buffer) == ZLTP_ECLOSED; }, 3000));
    EXPECT_EQ(zltpv3_send(c.client, buffer, sizeof buffer, 0), ZLTP_ECLOSED);
    const std::string text = log.Text();
    char line[80];
    std::snprintf(line, sizeof line, "Received FIN packet, closing session 0x%x \n", c.Client()->sessionId);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The data went before the FIN (which is counted as well).
    EXPECT_GE(c.Client()->channels[0].totalReceived.load(), 10u);
}

TEST(CloseTest, CloseLeavesNoThreadDescriptorOrPacket)
{
    // Both baselines are taken before any session exists; every block below must return to them.
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    {
        Connected c;  // established, then closed (client first, then the listener)
        ASSERT_TRUE(c.ok);
    }
    {
        SilentPeer silent;
        zltpv3_session* h = zltpv3_open(0);
        const PeerAddress peer = Peer("127.0.0.1", silent.port);
        EXPECT_EQ(zltpv3_connect(h, &peer, 1, 50000), ZLTP_ETIMEOUT);
        zltpv3_close(h);
        zltpv3_close(zltpv3_open(0));  // never connected
    }
    {
        // Without the readiness marker the receive thread blocks in a read.
        Connected c;
        ASSERT_TRUE(c.ok);
        // Swaps in a second client, which the destructor closes. Its child is never accepted here,
        // so closing the listener has to clean that one up as well.
        zltpv3_close(c.client);
        c.client = zltpv3_open(0);
        SocketOps ops = DefaultSocketOps();
        ops.useSelect = nullptr;
        ASSERT_EQ(zltpv3_setopt(c.client, ZLTP_OPT_SOCKET_OPS, &ops, sizeof ops), 0);
        const PeerAddress peer = Peer("127.0.0.1", c.listener.ports[0]);
        ASSERT_EQ(zltpv3_connect(c.client, &peer, 1, 5 * kSecond), 0);
    }
    // Only the thread count is polled; descriptors and packs are compared once, after it has
    // settled.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }, 5000)) << ThreadCount() << " " << threads;
    EXPECT_EQ(DescriptorCount(), descriptors);
    EXPECT_EQ(PackLiveCount(), 0);
}

TEST(CloseTest, SendAndReceiveOnTheirOwnThreadsWhileStatisticsAreRead)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<uint8_t> data(1316, 1);
        while (!stop)
            if (zltpv3_send(Handle(c.child), data.data(), 1316, 0) < 0)
                break;
    });
    std::thread receiver([&] {
        uint8_t buffer[1500];
        while (!stop)
            if (zltpv3_recv(c.client, buffer, sizeof buffer) < 0)
                break;
    });
    for (int i = 0; i < 50; ++i) {
        ChannelStats stats = {};
        int length = sizeof stats;
        // EXPECT rather than ASSERT: returning early would destroy threads that are still
        // joinable, which ends the process.
        EXPECT_EQ(zltpv3_getopt(c.client, ZLTP_OPT_STATS, &stats, &length), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The threads look at stop only between calls. Both are joined before c goes out of scope and
    // closes the client they use.
    stop = true;
    sender.join();
    receiver.join();
}

TEST(CloseTest, RepeatedOpenConnectCloseIsClean)
{
    // Small buffers: the cycles are about threads, sockets and records, not allocation time.
    const int32_t slots = 512;
    // The callback runs inside the Listener constructor, before any port is bound, so the sizes
    // are in place when listening starts.
    Listener listener({"127.0.0.1"}, 1000, [&](Session* s) { s->rcvBufferSize = s->sndBufferSize = slots; });
    ASSERT_TRUE(listener.Ok());
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    for (int i = 0; i < 200; ++i) {
        zltpv3_session* h = zltpv3_open(0);
        ASSERT_EQ(zltpv3_setopt(h, ZLTP_OPT_SNDBUF, &slots, sizeof slots), 0);
        ASSERT_EQ(zltpv3_setopt(h, ZLTP_OPT_RCVBUF, &slots, sizeof slots), 0);
        ASSERT_EQ(zltpv3_connect(h, &peer, 1, 5 * kSecond), 0) << i;
        // Every cycle accepts and closes its own child, so none pile up over the 200 rounds.
        Session* child = AcceptInternal(listener.session, 5 * kSecond);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(zltpv3_close(h), 0);
        ASSERT_EQ(zltpv3_close(Handle(child)), 0);
    }
}

} // namespace
