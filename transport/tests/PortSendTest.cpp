// The port threads on real loopback sockets behind the impairing harness: header fields per
// transmission, pacing, transient and permanent send failures, a stalled socket, descriptors
// above 1024, CPU pinning, FIN, encryption, and the application, an acker and a
// retransmitter working on one session at once.
#include "crypto/Cipher.h"
#include "fec/Anc.h"
#include "platform/Socket.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/SessionOps.h"
#include "support/ImpairOps.h"
#include "support/LogCapture.h"
#include "support/TestNet.h"
#include "support/TestSession.h"
#include "wire/Header.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zltp {
namespace {

using testing::ImpairCounters;
using testing::ImpairOps;
using testing::ImpairProfile;
using testing::ImpairRecord;
using testing::LogCapture;
using testing::SessionPtr;

// A plain UDP socket on a loopback address: the peer.
struct Peer {
    int fd = -1;
    uint16_t port = 0;
    bool v6;
    explicit Peer(bool ipv6 = false) : v6(ipv6)
    {
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_storage address;
        // Port 0 lets the system choose a free port, which getsockname reads back below.
        // MakeSockAddr takes 1 for IPv6 and 0 for IPv4.
        MakeSockAddr(v6 ? 1 : 0, v6 ? "::1" : "127.0.0.1", 0, &address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        // Receive gives up after two seconds, so a missing datagram fails a test instead of
        // hanging it.
        struct timeval wait = {2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Asks for 8 MiB so that a burst is not lost while the test is busy elsewhere; the system
        // may grant less.
        int size = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Peer() { ::close(fd); }
    // The next datagram, or empty after the wait.
    std::vector<uint8_t> Receive()
    {
        // recv cuts a datagram longer than the buffer without an error, so 2048 has to stay above
        // the largest size a test expects.
        std::vector<uint8_t> buffer(2048);
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // A timeout returns -1, which must not be turned into a size; it gives an empty vector, as
        // a datagram of length 0 would.
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    std::vector<uint8_t> ReceiveWithin(int ms)
    {
        // 200 ms becomes 0 s and 200000 us. Do not pass 0 ms: a zero timeout means to wait without
        // limit.
        struct timeval wait = {ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        auto out = Receive();
        // The two seconds are put back, since later calls of Receive depend on them.
        struct timeval back = {2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
        return out;
    }
};

class PortSendTest : public ::testing::Test {
protected:
    // The harness keeps its profiles and captured datagrams in static state, so it is cleared on
    // both sides of a test.
    void SetUp() override { ImpairOps::Reset(); }
    void TearDown() override
    {
        // The session goes first because its port threads may still be calling the harness;
        // resetting the harness before that would race with them.
        session.reset();
        ImpairOps::Reset();
    }

    // A session with the harness's operations, one port per local address, and one
    // connected channel per port to the peer.
    void Open(const std::vector<const char*>& locals, const Peer& peer, bool marker = true,
              bool extended = false, bool harness = true)
    {
        // No handshake runs in these tests. The session and its channels are put into their
        // connected states by hand, while ports and sockets are real and their threads start here.
        session = testing::NewSession(4096);
        // Without the harness the session keeps its default operations, and nothing is captured or
        // impaired.
        if (harness)
            session->socketOps = ImpairOps::Table(marker);
        session->extended = extended ? 1 : 0;
        session->state = STATE_ESTABLISHED;
        session->sessionId = 0x11223344;
        for (size_t i = 0; i < locals.size(); ++i) {
            ASSERT_EQ(InitPort(session.get(), static_cast<int>(i), nullptr, locals[i], 0, 0, peer.v6 ? 1 : 0), 0);
            // Raised after each port has opened, so that a failure halfway leaves a count that
            // covers the opened ports only.
            session->portCount = static_cast<int32_t>(i + 1);
            Channel* channel = &session->channels[i];
            ASSERT_EQ(ChannelInit(channel, session.get(), &session->ports[i], static_cast<int>(i)), 0);
            channel->state = CHANNEL_CONNECTED;
            channel->budget = 100000000;
            MakeSockAddr(peer.v6 ? 1 : 0, peer.v6 ? "::1" : "127.0.0.1", peer.port, &channel->peerAddress);
        }
        // The sort comes last, when the count is set and the channels are filled in.
        session->channelCount = static_cast<int32_t>(locals.size());
        ChannelsSortByPriority(session.get());
    }
    // Parses a datagram (clear).
    static Pack* Parse(const std::vector<uint8_t>& bytes)
    {
        // The capacity equals the size of Peer's receive buffer, so the copy below fits whatever
        // Receive returned.
        Pack* p = PackNew(2048, 0, 0);
        std::memcpy(PackStaging(p), bytes.data(), bytes.size());
        if (PackParse(p, static_cast<int>(bytes.size())) != 0) {
            // The record has no reference yet, so it is freed directly and not released.
            PackFree(p);
            return nullptr;
        }
        // The caller owns this one reference and gives it back with PackRelease.
        PackRef(p);
        return p;
    }
    bool WaitFor(const std::function<bool()>& done, int ms = 3000)
    {
        // The limit counts polls, each with a sleep of at least 1 ms, so the real wait can be
        // longer. The condition is tried once more after the last sleep.
        for (int i = 0; i < ms; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    testing::SessionPtr session;
};

TEST_F(PortSendTest, PathSeqProbeBitsAndSendTimes)
{
    Peer peer;
    Open({"127.0.0.1"}, peer);
    Channel& channel = session->channels[0];
    // Placed just below the 16-bit limit: datagrams 0 to 2 carry 65533 to 65535, number 3 wraps to
    // 0, and number 19 carries 65533 + 19 - 65536 = 16.
    channel.pathSeq = 65533;
    channel.probeCount = 16;
    std::vector<uint8_t> data(100, 7);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(SendData(session.get(), data.data(), 100), 100);
    std::vector<uint16_t> pathSeqs;
    int probes = 0;
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> datagram = peer.Receive();
        // 100 bytes of data behind a header of 24.
        ASSERT_EQ(datagram.size(), 124u);
        Pack* p = Parse(datagram);
        ASSERT_NE(p, nullptr);
        pathSeqs.push_back(p->pathSeq);
        // Bit 0x20 of the first byte marks a probe. The 16 in probeCount is used up one datagram
        // at a time, so the first 16 carry the bit and the last four do not.
        if (datagram[0] & 0x20) {
            EXPECT_LT(i, 16);
            ++probes;
        }
        PackRelease(p);
    }
    EXPECT_EQ(probes, 16);
    EXPECT_EQ(pathSeqs[0], 65533);
    EXPECT_EQ(pathSeqs[2], 65535);
    EXPECT_EQ(pathSeqs[3], 0);
    EXPECT_EQ(pathSeqs[19], 16);
    EXPECT_EQ(channel.probeCount.load(), 0);
    // Nothing has been acknowledged, so the send buffer still holds the first record. The find
    // returns a reference, which has to be released.
    Pack* first = SndBufferFind(channel.sndBuffer, 0, KEY_SEQNO);
    ASSERT_NE(first, nullptr);
    // The session's time belongs to the latest send, so the first record's time cannot lie after
    // it.
    EXPECT_LE(first->lastSendTime, session->lastSend.load());
    EXPECT_GE(first->lastSendTime, first->creationTime);
    PackRelease(first);
}

TEST_F(PortSendTest, AcksPassTheBucketAndLowerIt)
{
    Peer peer;
    Open({"127.0.0.1"}, peer);
    Port& port = session->ports[0];
    // Driven by hand: the seam the send thread calls for each entry. Paced at 1 B/s, the
    // token thread adds nothing meanwhile.
    port.rate = 1;
    // Builds a record as the queue would hold it, with one reference for the sender. The payload
    // starts behind the staging area, where there is room for the header.
    auto make = [&](uint8_t type) {
        Pack* p = PackNew(40, 5, 5);
        PackRef(p);
        p->type = type;
        p->payloadOffset = kStagingSize;
        p->payloadLength = 40;
        std::memset(PackPayload(p), 0, 40);
        p->session = session.get();
        return p;
    };
    port.tokens = -5;
    // Dropping a record for lack of tokens still returns true: it is no failure of the port, and
    // the bucket stays at -5.
    EXPECT_TRUE(PortSendOne(&port, make(PACK_DATA), 0));
    EXPECT_EQ(peer.ReceiveWithin(50).size(), 0u);
    EXPECT_EQ(port.tokens.load(), -5);
    EXPECT_TRUE(PortSendOne(&port, make(PACK_ACK), 0));
    EXPECT_EQ(peer.Receive().size(), 64u);
    // The ACK leaves although the bucket is below zero, and its 40 + 24 = 64 bytes are charged: -5
    // - 64 = -69.
    EXPECT_EQ(port.tokens.load(), -5 - 64);
}

TEST_F(PortSendTest, AQueuedRunLeavesInOrderEachPolicedWrittenAndCharged)
{
    Peer peer;
    Open({"127.0.0.1"}, peer, true, false, false);  // the system's own send-to: runs batch
    Port& port = session->ports[0];
    // Paced at 1 B/s (the token thread adds nothing meanwhile); the bucket holds five 64-byte
    // datagrams. ACKs are never policed but are charged.
    port.rate = 1;
    // 320 bytes. Data records 0 to 4 bring the bucket to 0 and the later ones are dropped; the two
    // ACKs then take it to -128, which is the -2 * 64 expected at the end.
    port.tokens = 5 * 64;
    std::vector<void*> packs;
    for (uint32_t n = 0; n < 40; ++n) {
        Pack* p = PackNew(40, n, n);
        PackRef(p);
        p->type = n == 10 || n == 30 ? PACK_ACK : PACK_DATA;
        p->payloadOffset = kStagingSize;
        p->payloadLength = 40;
        // The payload repeats the record's number, so a datagram can be identified by its byte 24,
        // the first one behind the header.
        std::memset(PackPayload(p), static_cast<int>(n), 40);
        p->session = session.get();
        packs.push_back(p);
    }
    // Queued at once: the send thread takes them as runs (32, then 8).
    ASSERT_EQ(EventQueuePushBackMany(port.queue, packs.data(), 40, 0), 0);
    std::vector<uint32_t> seqnos;
    std::vector<uint16_t> pathSeqs;
    for (int i = 0; i < 7; ++i) {
        std::vector<uint8_t> datagram = peer.Receive();
        ASSERT_EQ(datagram.size(), 64u) << i;
        // The first and last payload bytes agree, so header and payload of different records were
        // not mixed within a run.
        EXPECT_EQ(datagram[63], datagram[24]);
        Pack* p = Parse(datagram);
        ASSERT_NE(p, nullptr);
        // ACKs are listed as 1000 plus their payload byte, to tell them from data: records 10 and
        // 30 show up as 1010 and 1030.
        seqnos.push_back(p->type == PACK_ACK ? 1000 + static_cast<uint32_t>(datagram[24]) : p->seqno);
        pathSeqs.push_back(p->pathSeq);
        PackRelease(p);
    }
    EXPECT_EQ(seqnos, (std::vector<uint32_t>{0, 1, 2, 3, 4, 1010, 1030}));
    // Consecutive numbers show that a dropped record takes no pathSeq; otherwise the receiver
    // would count the drop as loss on the path. The cast keeps the comparison right across the
    // wrap at 65536.
    for (size_t i = 1; i < pathSeqs.size(); ++i)
        EXPECT_EQ(static_cast<uint16_t>(pathSeqs[i - 1] + 1), pathSeqs[i]);
    EXPECT_EQ(peer.ReceiveWithin(100).size(), 0u);
    EXPECT_EQ(port.tokens.load(), -2 * 64);
    EXPECT_EQ(port.state.load(), PORT_RUNNING);
}

TEST_F(PortSendTest, ARecordQueuedTwiceInOneRunLeavesWithItsOwnHeaderEachTime)
{
    // A resend queued behind its own first sending: every transmission carries the pathSeq
    // it was counted with, so the receiver sees no gap that the path did not make.
    Peer peer;
    Open({"127.0.0.1"}, peer, true, false, false);  // the system's own send-to: runs batch
    Port& port = session->ports[0];
    // Record 1, which will stand in the queue three times.
    Pack* twice = nullptr;
    std::vector<void*> queued;
    for (uint32_t n = 0; n < 4; ++n) {
        Pack* p = PackNew(40, n, n);
        PackRef(p);
        p->type = PACK_DATA;
        p->payloadOffset = kStagingSize;
        p->payloadLength = 40;
        std::memset(PackPayload(p), static_cast<int>(n), 40);
        p->session = session.get();
        queued.push_back(p);
        if (n == 1)
            twice = p;
    }
    // Each queue entry holds a reference of its own, given back once it has been sent. Two more
    // entries need two more references; without them the record would be freed while still queued.
    PackRef(twice);
    PackRef(twice);
    queued.insert(queued.begin() + 3, twice);
    queued.push_back(twice);  // seqnos 0 1 2 1 3 1
    ASSERT_EQ(EventQueuePushBackMany(port.queue, queued.data(), static_cast<int>(queued.size()), 0), 0);
    std::vector<uint32_t> seqnos;
    std::vector<uint16_t> pathSeqs;
    for (size_t i = 0; i < queued.size(); ++i) {
        std::vector<uint8_t> datagram = peer.Receive();
        ASSERT_EQ(datagram.size(), 64u) << i;
        Pack* p = Parse(datagram);
        ASSERT_NE(p, nullptr);
        seqnos.push_back(p->seqno);
        pathSeqs.push_back(p->pathSeq);
        PackRelease(p);
    }
    EXPECT_EQ(seqnos, (std::vector<uint32_t>{0, 1, 2, 1, 3, 1}));
    for (size_t i = 1; i < pathSeqs.size(); ++i)
        EXPECT_EQ(static_cast<uint16_t>(pathSeqs[i - 1] + 1), pathSeqs[i]) << i;
}

TEST_F(PortSendTest, PacedWireRateStaysWithinTheBucket)
{
    Peer peer;
    Open({"127.0.0.1"}, peer);
    session->ports[0].rate = 1250000;
    std::vector<uint8_t> data(1316, 1);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        // Each pass offers 50 * 1316 = 65800 bytes and then sleeps at least 2 ms, which can come
        // to about 33 MB/s. That is far above the rate, so the bucket is what limits the output.
        for (int i = 0; i < 50; ++i)
            SendData(session.get(), data.data(), 1316);
        // Keep the buffers from filling, as the peer's ACKs would.
        SndBufferAck(session->channels[0].sndBuffer, (session->channels[0].dataCounter - 1) & 0x7FFFFFFF, KEY_SEQNO);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Measured again after the loop, because the last pass may run beyond the two seconds and has
    // earned tokens for that time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t wire = 0;
    for (const ImpairRecord& r : ImpairOps::Captured())
        wire += r.bytes.size();
    // After exactly two seconds the limit would be 2500000 + 634880 + 1472 = 3136352 bytes.
    EXPECT_LE(wire, 1250000 * seconds + 634880 + 1472);
    EXPECT_GE(wire, 1250000 * seconds / 4);  // it did send
}

TEST_F(PortSendTest, TransientErrorsBeneathTheRetryDoNotBreakThePort)
{
    Peer peer;
    ImpairProfile profile;
    // The first three attempts fail with EAGAIN and the fourth succeeds. The retry has to absorb
    // them: one datagram of 24 + 1 bytes arrives and the port keeps running.
    profile.transientErrno = EAGAIN;
    profile.transientCount = 3;
    ImpairOps::SetDefault(profile);
    Open({"127.0.0.1"}, peer);
    uint8_t byte = 9;
    ASSERT_EQ(SendData(session.get(), &byte, 1), 1);
    EXPECT_EQ(peer.Receive().size(), 25u);
    EXPECT_EQ(session->ports[0].state.load(), PORT_RUNNING);
}

TEST_F(PortSendTest, AFailedSendBreaksOnlyItsPort)
{
    Peer peer;
    ImpairProfile failing;
    failing.failErrno = EPERM;
    ImpairOps::SetProfile("127.0.0.2", 0, failing);
    Open({"127.0.0.2", "127.0.0.1"}, peer);
    LogCapture log(2);
    // Channel 1 (port 1) first: the second write goes on channel 0, whose port fails; once
    // it has broken, every write goes on channel 1.
    std::vector<uint8_t> data(50, 3);
    for (int i = 0; i < 6; ++i)
        SendData(session.get(), data.data(), 50);
    EXPECT_TRUE(WaitFor([&] { return session->ports[0].state.load() == PORT_BROKEN; }));
    int received = 0;
    // Counts until 200 ms pass without a datagram.
    while (peer.ReceiveWithin(200).size() > 0)
        ++received;
    // If port 0 breaks on its first write, one of the six is lost and five arrive. If its thread
    // is slow and the writes alternate to the end, three are lost and three arrive.
    EXPECT_GE(received, 3);
    EXPECT_LE(received, 5);
    EXPECT_EQ(session->ports[1].state.load(), PORT_RUNNING);
    // A broken port's channel is passed over from now on.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(SendData(session.get(), data.data(), 50), 50);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(peer.Receive().size(), 74u);
    // The ports were opened without an interface name, so the brackets are empty. The break is
    // logged once, however many writes were lost to it.
    EXPECT_EQ(testing::CountOf(log.Text(), "Port [] broke\n"), 1);
    for (int i = 0; i < session->portCount; ++i)
        PortStop(session.get(), &session->ports[i]);
    // Stopped ports keep their queues, emptied, for the slots' next opening.
    EXPECT_EQ(session->ports[0].opened.load(), 0);
    ASSERT_NE(session->ports[0].queue, nullptr);
    EXPECT_EQ(session->ports[0].queue->count.load(), 0);
}

TEST_F(PortSendTest, StalledSocketDropsAfterTheWaitAndResumesAfterADrain)
{
    Peer peer;
    ImpairProfile stall;
    stall.stall = true;
    ImpairOps::SetDefault(stall);
    Open({"127.0.0.1"}, peer);
    const int fd = session->ports[0].socket;
    const int reader = ImpairOps::StallReader(fd);
    ASSERT_GE(reader, 0);
    std::vector<uint8_t> fill(65536, 0);
    // Fills the socket until a write fails for another reason than an interrupting signal. From
    // here on the port's wait for room cannot succeed.
    while (::write(fd, fill.data(), fill.size()) > 0 || errno == EINTR) {
    }
    uint8_t byte = 1;
    SendData(session.get(), &byte, 1);
    // An empty queue only shows that the send thread has taken the record. The sleep after it lets
    // the wait run out and the drop happen before the socket is drained; draining too early would
    // let the datagram through.
    EXPECT_TRUE(WaitFor([&] { return session->ports[0].queue->count.load() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (::read(reader, fill.data(), fill.size()) > 0) {
    }
    EXPECT_EQ(ImpairOps::Counters(fd).offered, 0u);  // dropped before the send-to
    SendData(session.get(), &byte, 1);
    EXPECT_TRUE(WaitFor([&] { return ImpairOps::Counters(fd).offered == 1; }));
    // A single datagram of 25 bytes, the second one; the dropped first one does not turn up late.
    EXPECT_EQ(::read(reader, fill.data(), fill.size()), 25);
    EXPECT_EQ(session->ports[0].state.load(), PORT_RUNNING);
}

TEST_F(PortSendTest, NullMarkerSendsWithoutWaiting)
{
    Peer peer;
    // The false builds the harness's table without the useSelect marker. A port has to send all
    // the same, just without waiting for room first.
    Open({"127.0.0.1"}, peer, false);
    uint8_t byte = 1;
    ASSERT_EQ(SendData(session.get(), &byte, 1), 1);
    EXPECT_EQ(peer.Receive().size(), 25u);
}

int g_HighFd = -1;
// Stands in for the socket creator. F_DUPFD_CLOEXEC returns the lowest free descriptor from 1500
// up, and the original is closed, so the port owns a single descriptor. The duplication fails
// unless the process limit lies above 1500, which is why the test raises it first.
int HighCreate(int family)
{
    const int fd = SockCreate(family);
    g_HighFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 1500);
    ::close(fd);
    return g_HighFd;
}

TEST_F(PortSendTest, ADescriptorAbove1024SendsCleanly)
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit goes up to 2048, or to the hard limit if that is lower. Below 1600 there is
    // no room for descriptor 1500, so the test is skipped.
    if (limit.rlim_cur < 1600) {
        struct rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max < 2048 ? raised.rlim_max : 2048;
        if (raised.rlim_cur < 1600 || ::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "RLIMIT_NOFILE cannot be raised";
    }
    Peer peer;
    Open({"127.0.0.1"}, peer);
    // Move the port to a descriptor above every fd_set.
    PortStop(session.get(), &session->ports[0]);
    // Replaced only after the port has stopped, so the reopened port is the first to use it.
    session->socketOps.create = HighCreate;
    ASSERT_EQ(InitPort(session.get(), 0, nullptr, "127.0.0.1", 0, 0, 0), 0);
    ASSERT_GE(session->ports[0].socket, 1024);
    // The marker has to be set, or the port would skip the wait that this test wants to run on a
    // high descriptor.
    ASSERT_NE(session->socketOps.useSelect, nullptr);
    uint8_t byte = 1;
    ASSERT_EQ(SendData(session.get(), &byte, 1), 1);
    EXPECT_EQ(peer.Receive().size(), 25u);
    // The session is closed before the old limit comes back, so none of its threads run under the
    // lowered one.
    session.reset();
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Threads of this process whose CPU mask is exactly the one CPU.
int ThreadsPinnedTo(int cpu)
{
    int pinned = 0;
    // Linux keeps one directory here per thread, named after its thread id, which
    // sched_getaffinity takes.
    DIR* tasks = ::opendir("/proc/self/task");
    while (struct dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // A thread that ends between the listing and this call makes it fail and is simply not
        // counted.
        if (::sched_getaffinity(std::atoi(entry->d_name), sizeof mask, &mask) == 0 &&
            CPU_COUNT(&mask) == 1 && CPU_ISSET(cpu, &mask))
            ++pinned;
    }
    ::closedir(tasks);
    return pinned;
}

TEST_F(PortSendTest, SendAndTokenThreadsRunOnTheCpuSet)
{
    cpu_set_t allowed;
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    // If the process is confined to one CPU, its threads count as pinned from the start and the
    // comparison below would say nothing.
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "fewer than 2 CPUs";
    int cpu = 0;
    // The loop does not stop at the first match, so it leaves the highest CPU this process may
    // use.
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed))
            cpu = i;
    Peer peer;
    session = testing::NewSession(64);
    session->socketOps = ImpairOps::Table();
    // Set before InitPort, because the port's threads are pinned when they start.
    session->cpuSet.count = 1;
    session->cpuSet.cpus[0] = cpu;
    const int before = ThreadsPinnedTo(cpu);
    ASSERT_EQ(InitPort(session.get(), 0, nullptr, "127.0.0.1", 0, 0, 0), 0);
    session->portCount = 1;
    // Two more than before: the send thread and the token thread. Polled, as the test does not
    // count on the pinning being done when InitPort returns.
    EXPECT_TRUE(WaitFor([&] { return ThreadsPinnedTo(cpu) == before + 2; }));
    // A set the system refuses: started unpinned, said in the log.
    LogCapture log(1);
    // CPU_SETSIZE - 1 is 1023, a CPU that an ordinary machine does not have, so the system refuses
    // the mask.
    session->cpuSet.cpus[0] = CPU_SETSIZE - 1;
    ASSERT_EQ(InitPort(session.get(), 1, nullptr, "127.0.0.1", 0, 0, 0), 0);
    session->portCount = 2;
    EXPECT_NE(log.Text().find("Set CPU affinity error"), std::string::npos);
    EXPECT_EQ(session->ports[1].state.load(), PORT_RUNNING);
}

TEST_F(PortSendTest, FinGoesOnEveryChannelPastTheQueueAndTheBucket)
{
    Peer peer;
    Open({"127.0.0.1", "127.0.0.1"}, peer);
    for (int i = 0; i < 2; ++i) {
        session->ports[i].rate = 1000;
        // At 1000 B/s a debt of 100000 bytes takes 100 seconds to clear, so no data leaves during
        // the test, and whatever arrives has passed the bucket.
        session->ports[i].tokens = -100000;
    }
    std::vector<uint8_t> data(1000, 1);
    for (int i = 0; i < 50; ++i)
        SendData(session.get(), data.data(), 1000);
    LogCapture log(2);
    ASSERT_EQ(SendFinPacket(session.get()), 0);
    std::string text = log.Text();
    // The length is the 24-byte header plus a body of 64. Both channels lead to the same peer, so
    // the same line has to appear twice.
    EXPECT_EQ(testing::CountOf(text, "sent Fin  88, 127.0.0.1:" + std::to_string(peer.port) + " \n"), 2) << text;
    for (int i = 0; i < 2; ++i) {
        // The first two datagrams to arrive are the FINs, although 50 data records were sent
        // before them.
        std::vector<uint8_t> fin = peer.Receive();
        ASSERT_EQ(fin.size(), 88u);
        Pack* p = Parse(fin);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, PACK_FIN);
        // In a session without encryption the body is 64 zero bytes.
        EXPECT_EQ(std::vector<uint8_t>(fin.begin() + 24, fin.end()), std::vector<uint8_t>(64, 0));
        PackRelease(p);
    }
}

TEST_F(PortSendTest, FinOnIpv6AndExtended)
{
    if (!testing::HaveIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    Peer peer(true);
    Open({"::1"}, peer, true, true);
    LogCapture log(2);
    ASSERT_EQ(SendFinPacket(session.get()), 0);
    EXPECT_NE(log.Text().find("sent Fin  96, ::1:" + std::to_string(peer.port) + " \n"), std::string::npos);
    // 8 bytes more than the 88 of the plain form, because the extended header is longer.
    EXPECT_EQ(peer.Receive().size(), 96u);
}

// Uses a new context for each datagram, so nothing carries over from one to the next; a datagram
// can be deciphered on its own even if others were lost or reordered.
std::vector<uint8_t> Decipher(const std::vector<uint8_t>& key, const std::vector<uint8_t>& bytes)
{
    CipherContext* context = CipherNew(CipherModeOf(1), 1);
    CipherInit(context, key.data(), 16, nullptr, 0);
    std::vector<uint8_t> out(bytes.size());
    CipherDecrypt(context, bytes.data(), static_cast<int>(bytes.size()), out.data());
    CipherFree(context);
    return out;
}

TEST_F(PortSendTest, EncipheredDatagramsAndARandomFinBody)
{
    Peer peer;
    Open({"127.0.0.1"}, peer);
    const std::vector<uint8_t> key = testing::Hex("f6370a56c50cbfb853a2ce1c648f0449");
    // Switched on after Open but before the first send, so every datagram of this test is
    // enciphered.
    session->encryptionMode = 1;
    std::memcpy(session->key, key.data(), 16);
    session->keyLength = 16;
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(SendData(session.get(), data.data(), 3000), 3000);
    std::vector<uint8_t> received;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> clear = Decipher(key, peer.Receive());
        Pack* p = Parse(clear);
        ASSERT_NE(p, nullptr);
        // 3000 bytes take three datagrams. Their stream numbers 0, 1 and 2 confirm the order, so
        // the joined payloads can be compared with the input.
        EXPECT_EQ(p->streamSeqno, static_cast<uint32_t>(i));
        received.insert(received.end(), PackPayload(p), PackPayload(p) + p->payloadLength);
        PackRelease(p);
    }
    EXPECT_EQ(received, data);

    std::vector<std::vector<uint8_t>> fins;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SendFinPacket(session.get()), 0);
        fins.push_back(peer.Receive());
        // 88 is five whole blocks of 16 bytes and a tail of 8, which begins at byte 80. A zero
        // tail would leave the XOR as the key bytes themselves, so an enciphered FIN cannot use
        // the zero body of the clear one.
        ASSERT_EQ(fins.back().size(), 88u);
        // The tail past the last whole block is XORed with key bytes 0-7: not those bytes.
        EXPECT_NE(std::vector<uint8_t>(fins.back().begin() + 80, fins.back().end()),
                  std::vector<uint8_t>(key.begin(), key.begin() + 8));
        Pack* p = Parse(Decipher(key, fins.back()));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, PACK_FIN);
        PackRelease(p);
    }
    // Two FINs of the same session with the same key must not look alike on the wire.
    EXPECT_NE(fins[0], fins[1]);
}

TEST_F(PortSendTest, FlushThenFinKeepsDataFirst)
{
    Peer peer;
    Open({"127.0.0.1"}, peer);
    // With noDelay off, the 500 bytes are held back as an unfilled record until the flush, which
    // reports them as its result.
    session->noDelay = 0;
    std::vector<uint8_t> data(500, 4);
    ASSERT_EQ(SendData(session.get(), data.data(), 500), 500);
    const auto flushStart = std::chrono::steady_clock::now();
    ASSERT_EQ(SendDataFlush(session.get()), 500);
    // The flush waits for the port's queue at most 100 ms: past that, on a loaded machine,
    // the order is not promised.
    const bool drained = std::chrono::steady_clock::now() - flushStart < std::chrono::milliseconds(90);
    ASSERT_EQ(SendFinPacket(session.get()), 0);
    // Waits up to 500 * 10 ms, five seconds, for both datagrams to reach the harness.
    for (int i = 0; i < 500 && ImpairOps::Captured().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto captured = ImpairOps::Captured();
    ASSERT_EQ(captured.size(), 2u);
    if (!drained)
        GTEST_SKIP() << "the port's thread did not run within the flush's bound";
    // The low four bits of the second byte hold the packet type.
    EXPECT_EQ(captured[0].bytes[1] & 0x0F, PACK_DATA);
    EXPECT_EQ(captured[1].bytes[1] & 0x0F, PACK_FIN);
}

// A send-to that holds the first data datagram after the gate closes until it is released:
// the send thread has taken its run off the queue but not yet sent it.
std::atomic<int> g_Gate{0};  // 0 open, 1 closing, 2 a datagram waits, 3 released
// The operations that the gate passes calls on to. Filled before the first send, because the send
// thread reads it without a lock.
SocketOps g_Inner;
int GatedSendto(int fd, const void* buffer, int length, const struct sockaddr* to, socklen_t toLength)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int closing = 1;
    // The exchange from 1 to 2 succeeds for a single datagram, so one is held and others pass. The
    // length is tested first because the type is in the second byte.
    if (length > 1 && (bytes[1] & 0x0F) == PACK_DATA && g_Gate.compare_exchange_strong(closing, 2))
        while (g_Gate.load() != 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_Inner.sendto(fd, buffer, length, to, toLength);
}

TEST_F(PortSendTest, FlushWaitsForTheRunTheSendThreadHasTaken)
{
    Peer peer;
    Open({"127.0.0.1"}, peer);
    // Copied before the send-to is replaced; the other way round, the gate would call itself
    // without end.
    g_Inner = session->socketOps;
    session->socketOps.sendto = GatedSendto;
    g_Gate = 1;
    std::vector<uint8_t> data(100, 4);
    ASSERT_EQ(SendData(session.get(), data.data(), 100), 100);
    ASSERT_TRUE(WaitFor([] { return g_Gate.load() == 2; }));
    // The queue is empty while the datagram is still unsent. A flush that looked at the queue
    // count alone would return at once, and the FIN could overtake the data.
    ASSERT_EQ(session->ports[0].queue->count.load(), 0);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> started{false};
    // Plain variables: the flusher writes them, and this thread reads them only after the join.
    Clock::time_point start, end;
    std::thread flusher([&] {
        start = Clock::now();
        started = true;
        SendDataFlush(session.get());
        end = Clock::now();
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    // Gives the flusher time to enter its wait, and stays well below the flush's bound of 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Clock::time_point released = Clock::now();
    g_Gate = 3;
    flusher.join();
    // The flush ends once the taken datagram is out, or at its bound: never with it held.
    const bool waited = end >= released;
    // A flush that returned early, with the datagram still held, meets neither condition: it ended
    // before the release and took less than 100 ms.
    EXPECT_TRUE(waited || end - start >= std::chrono::milliseconds(100));
    ASSERT_EQ(SendFinPacket(session.get()), 0);
    ASSERT_TRUE(WaitFor([] { return ImpairOps::Captured().size() >= 2; }));
    auto captured = ImpairOps::Captured();
    // If the flush ended at its bound instead, the order of data and FIN is not promised and is
    // not checked.
    if (waited) {
        EXPECT_EQ(captured[0].bytes[1] & 0x0F, PACK_DATA);
        EXPECT_EQ(captured[1].bytes[1] & 0x0F, PACK_FIN);
    }
    // The gate is global, so it is left open for whatever runs next.
    g_Gate = 0;
}

TEST_F(PortSendTest, SenderAckerAndRetransmitterTogether)
{
    Peer peer;
    Open({"127.0.0.1", "127.0.0.1"}, peer, true, true);
    session->fec = 1;
    for (int i = 0; i < 2; ++i)
        FecParamsUpdate(&session->channels[i], 30, 70, 2);
    std::atomic<bool> stop{false};
    // The writer's next numbers as it publishes them (a peer's ACK would carry them).
    std::atomic<uint32_t> nextData[2] = {{0}, {0}};
    std::atomic<uint32_t> nextStream{0};
    std::thread acker([&] {
        while (!stop) {
            for (int i = 0; i < 2; ++i) {
                Channel& c = session->channels[i];
                // Acknowledges up to 20 numbers behind the newest, so the buffer keeps some
                // records and does not fill up. The mask keeps the number within 31 bits: before
                // the first send, 0 - 20 becomes 0x7FFFFFEC.
                SndBufferAck(c.sndBuffer, (nextData[i].load() - 20) & 0x7FFFFFFF, KEY_SEQNO);
            }
            SndBufferAck(session->sndBuffer, (nextStream.load() - 40) & 0x7FFFFFFF, KEY_STREAM);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread retransmitter([&] {
        while (!stop) {
            int32_t held = 0;
            // The head comes with a reference. The acker may remove the same record from the
            // buffer meanwhile, and the reference keeps it alive until the release below, which
            // also runs when no channel is found.
            Pack* head = SndBufferHead(session->sndBuffer, &held);
            if (head) {
                Channel* c = ChannelFind(session.get(), head->chanIndex);
                if (c)
                    SubflowSend(c, head);
                PackRelease(head);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::vector<uint8_t> data(1316, 5);
    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(800)) {
        // A write can be refused while the buffers are full; only complete ones are counted.
        if (SendData(session.get(), data.data(), 1316) == 1316)
            ++sent;
        // The counters belong to the sending thread. They are handed to the acker through atomics,
        // so it does not read a plain field while this thread changes it.
        for (int i = 0; i < 2; ++i)
            nextData[i] = session->channels[i].dataCounter;
        nextStream = session->streamCounter;
        // Pauses after 32 complete writes. While writes are refused at such a count, it pauses on
        // each pass, which gives the acker time to make room.
        if (sent % 32 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop = true;
    // Both threads use the session and this function's locals by reference, so they have to end
    // before the function does.
    acker.join();
    retransmitter.join();
    // A low bound, as speed is not the point: the three threads have to share the buffers without
    // a crash or a broken port.
    EXPECT_GT(sent, 10);
    EXPECT_EQ(session->ports[0].state.load(), PORT_RUNNING);
}

} // namespace
} // namespace zltp
