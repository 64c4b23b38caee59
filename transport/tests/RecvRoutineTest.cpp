// The receive thread's pass over real loopback sockets: datagrams longer than a packet record
// are dropped unread (clear and enciphered), a user's receive-from that claims more than it
// was asked is not trusted, descriptors above 1024 are waited on, a missing receive-from is
// reported once, and handler errors are logged; a burst is read in batches, in order, into
// pooled records that come back once released.
#include "crypto/Auth.h"
#include "crypto/Cipher.h"
#include "recv/Recv.h"
#include "support/LogCapture.h"
#include "support/TestSession.h"
#include "wire/Bytes.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zltp {
namespace {

using testing::LogCapture;
using testing::NewSession;
using testing::SessionPtr;

// Filled by Count in arrival order. Building a Receiver clears it, so a test reads only what its
// latest Receiver was handed.
std::vector<uint32_t> g_Handled;  // payload lengths
// What Count returns to RecvOnce. The Receiver constructor sets it back to 0, so a test that wants
// a failing handler sets it after building the Receiver.
int g_Result = 0;

int Count(Session*, Pack* pack)
{
    g_Handled.push_back(pack->payloadLength);
    return g_Result;
}

// One session with a single loopback port, plus a plain UDP socket that plays the remote side.
// Send puts a datagram on the wire and Pass lets the session read, both on the calling thread, so
// no receive thread is needed.
struct Receiver {
    SessionPtr s;
    int peer = -1;
    struct sockaddr_in to = {};
    explicit Receiver(int encryption = 0)
    {
        s = NewSession();
        // The passphrase must equal the one given to the sending session, or the two sides would
        // not share a key.
        if (encryption) {
            SetEncryption(s.get(), encryption);
            SetPassphrase(s.get(), "loopback phrase");
        }
        EXPECT_EQ(InitPort(s.get(), 0, nullptr, "127.0.0.1", 0, 0, 0), 0);
        s->portCount = 1;
        // The address is read back from the bound socket, so Send reaches whichever port the
        // socket was given.
        socklen_t length = sizeof to;
        ::getsockname(s->ports[0].socket, reinterpret_cast<sockaddr*>(&to), &length);
        peer = ::socket(AF_INET, SOCK_DGRAM, 0);
        g_Handled.clear();
        g_Result = 0;
    }
    ~Receiver() { ::close(peer); }
    // Takes the datagram by value because enciphering overwrites it in place; the caller's bytes
    // stay clear and the length does not change.
    void Send(std::vector<uint8_t> datagram, Session* cipher = nullptr)
    {
        if (cipher)
            SessionEncipher(cipher, datagram.data(), static_cast<int>(datagram.size()), datagram.data());
        ::sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int Pass() { return RecvOnce(s.get(), Count, 1000); }
};

// A short-header PACK_DATA datagram of length bytes in all.
std::vector<uint8_t> Datagram(size_t length)
{
    // Length must be at least 24, since the header part is zeroed without a check. The rest stays
    // 0x5A as payload, so a datagram of 100 bytes carries 76.
    std::vector<uint8_t> d(length, 0x5A);
    std::fill(d.begin(), d.begin() + 24, 0);
    d[0] = 0xC0;
    d[1] = 1;
    // Bytes 4 to 7 hold the seqno the handler sees. The value 7 reappears in the logged handler
    // error, and the burst test overwrites it with its own numbers.
    PutU32(d.data() + 4, 7);
    return d;
}

TEST(RecvRoutineTest, DatagramsLongerThanARecordAreDroppedAndCounted)
{
    for (int encryption : {0, 1, 2}) {
        Receiver r(encryption);
        SessionPtr sender = NewSession();
        if (encryption) {
            SetEncryption(sender.get(), encryption);
            SetPassphrase(sender.get(), "loopback phrase");
        }
        // The two oversized datagrams go first, so the accepted 1472 also shows that a drop does
        // not stop the port. Its payload is 1472 - 24 = 1448, and the counter ends at 2.
        for (size_t length : {1473u, 1500u, 1472u}) {
            r.Send(Datagram(length), encryption ? sender.get() : nullptr);
            r.Pass();
        }
        EXPECT_EQ(g_Handled, (std::vector<uint32_t>{1472 - 24})) << "encryption " << encryption;
        EXPECT_EQ(r.s->ports[0].oversizeDropped.load(), 2u);
    }
}

int g_Extra = 0;
// Does a real receive, then adds g_Extra to the result. Zero and negative results pass through
// unchanged, so errors still look like errors.
int Overclaiming(int fd, void* buffer, int length, int flags, struct sockaddr* address, socklen_t* addressLength)
{
    const int got = static_cast<int>(::recvfrom(fd, buffer, static_cast<size_t>(length), flags, address, addressLength));
    return got > 0 ? got + g_Extra : got;
}

// What Record keeps of a packet. Values are copied out because the record itself goes back to the
// pool and is filled again by later datagrams.
struct Seen {
    uint32_t seqno;
    uint32_t length;
    uint16_t fromPort;
    bool intact;
};
std::vector<Seen> g_Seen;

int Record(Session*, Pack* pack)
{
    Seen seen = {pack->seqno, pack->payloadLength, 0, true};
    // fromPort stays 0 unless the address is IPv4 and has exactly that size, so a missing or
    // mixed-up address fails the port comparison.
    const auto* from = reinterpret_cast<const sockaddr_in*>(&pack->peerAddress);
    if (pack->peerAddressLength == sizeof(sockaddr_in) && from->sin_family == AF_INET)
        seen.fromPort = ntohs(from->sin_port);
    // Payload byte i must be seqno + i modulo 256. Neighbouring packets therefore differ at every
    // position, and a payload paired with the wrong header is noticed.
    for (uint32_t i = 0; i < pack->payloadLength; ++i)
        seen.intact = seen.intact && PackPayload(pack)[i] == static_cast<uint8_t>(pack->seqno + i);
    g_Seen.push_back(seen);
    return 0;
}

TEST(RecvRoutineTest, ABurstIsReadInBatchesInOrderIntoRecordsThatComeBack)
{
    // Taken before the Receiver exists and compared after it is gone, so a record still held by
    // the session or by a batch would show as a difference.
    const int64_t live = PackLiveCount();
    {
        Receiver r;
        struct sockaddr_in own = {};
        socklen_t ownLength = sizeof own;
        // The whole burst is sent before the first read, so the socket must be able to hold 102
        // datagrams at once.
        int size = 1 << 20;
        ::setsockopt(r.s->ports[0].socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        // 100 datagrams (more than a few batches), one too long and one too short among them.
        auto burst = [&](uint32_t first) {
            for (uint32_t n = first; n < first + 100; ++n) {
                // Payloads run from 1 to at most 1448 bytes, so the total never passes 1472. For
                // example n = 39 gives 1444 and n = 40 wraps round to 33, which puts long and
                // short datagrams side by side.
                std::vector<uint8_t> d = Datagram(24 + 1 + (n * 37) % 1448);
                PutU32(d.data() + 4, n);
                for (size_t i = 24; i < d.size(); ++i)
                    d[i] = static_cast<uint8_t>(n + i - 24);
                r.Send(d);
                // The stray datagrams sit inside the run, so a batch has to skip one of its
                // entries without disturbing the order of the others. Only the long one counts as
                // oversized.
                if (n == first + 40)
                    r.Send(Datagram(1473));
                if (n == first + 70)
                    r.Send(std::vector<uint8_t>(3, 0xC0));
            }
        };
        auto readAll = [&](size_t want) {
            // The pass limit turns a lost datagram into a failed size check instead of an endless
            // loop.
            for (int pass = 0; pass < 200 && g_Seen.size() < want; ++pass)
                RecvOnce(r.s.get(), Record, 1000);
        };
        g_Seen.clear();
        // The peer socket is never bound explicitly; its first send gives it a port. Its own
        // address can therefore be read only after the burst.
        burst(0);
        ::getsockname(r.peer, reinterpret_cast<sockaddr*>(&own), &ownLength);
        readAll(100);
        ASSERT_EQ(g_Seen.size(), 100u);
        for (uint32_t n = 0; n < 100; ++n) {
            EXPECT_EQ(g_Seen[n].seqno, n);
            EXPECT_EQ(g_Seen[n].length, 1 + (n * 37) % 1448) << n;
            EXPECT_EQ(g_Seen[n].fromPort, ntohs(own.sin_port)) << n;
            EXPECT_TRUE(g_Seen[n].intact) << n;
        }
        EXPECT_EQ(r.s->ports[0].oversizeDropped.load(), 1u);
        // Warm: another burst takes records given back, none new.
        const int64_t created = PackPoolCreated();
        g_Seen.clear();
        burst(100);
        readAll(100);
        ASSERT_EQ(g_Seen.size(), 100u);
        EXPECT_EQ(g_Seen.back().seqno, 199u);
        EXPECT_EQ(PackPoolCreated(), created);
        // The counter runs on over both bursts, one long datagram in each.
        EXPECT_EQ(r.s->ports[0].oversizeDropped.load(), 2u);
    }
    EXPECT_EQ(PackLiveCount(), live);
}

TEST(RecvRoutineTest, AReceiveFromClaimingMoreThanAskedIsNotTrusted)
{
    Receiver r;
    r.s->socketOps.recvfrom = Overclaiming;
    // The 100 bytes really received are reported as 2100, more than a record holds. The datagram
    // must be dropped and counted rather than parsed with that length.
    g_Extra = 2000;
    r.Send(Datagram(100));
    r.Pass();
    EXPECT_TRUE(g_Handled.empty());
    EXPECT_EQ(r.s->ports[0].oversizeDropped.load(), 1u);
    // With nothing added the same hook is honest, and the next datagram arrives with its 76
    // payload bytes.
    g_Extra = 0;
    r.Send(Datagram(100));
    r.Pass();
    EXPECT_EQ(g_Handled, (std::vector<uint32_t>{76}));
}

// 1024 is the usual size of a select descriptor set, so a port above it has to be waited on by
// other means.
TEST(RecvRoutineTest, PortsAboveDescriptor1024AreWaitedOn)
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1100) {
        struct rlimit raised = limit;
        // The soft limit can be raised no further than the hard one. If that is below 1100,
        // descriptor 1090 may be unavailable and the test is skipped.
        raised.rlim_cur = limit.rlim_max < 1100 ? limit.rlim_max : 1100;
        if (raised.rlim_cur < 1100 || ::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "RLIMIT_NOFILE cannot be raised to 1100";
    }
    Receiver r;
    // Both descriptors refer to the same bound socket, so closing the old one leaves the port open
    // and the address in r.to valid.
    const int high = ::dup2(r.s->ports[0].socket, 1090);
    ASSERT_EQ(high, 1090);
    const int old = r.s->ports[0].socket;
    r.s->ports[0].socket = high;
    ::close(old);
    r.Send(Datagram(200));
    EXPECT_EQ(r.Pass(), 1);
    EXPECT_EQ(g_Handled, (std::vector<uint32_t>{176}));
}

TEST(RecvRoutineTest, MissingReceiveFromIsReportedOnceAndHandlerErrorsLogged)
{
    {
        Receiver r;
        r.s->socketOps.recvfrom = nullptr;
        r.s->socketOps.useSelect = nullptr;
        LogCapture log(1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.Pass(), 0);
        EXPECT_EQ(testing::CountOf(log.Text(), "has no receive-from"), 1);
    }
    Receiver r;
    // Set after the Receiver is built, because its constructor resets the value.
    g_Result = ZLTP_EREFUSED;
    LogCapture log(3);
    r.Send(Datagram(30));
    // The pass still returns 1: a packet the handler refuses counts as read, and the error shows
    // up in the log.
    EXPECT_EQ(r.Pass(), 1);
    const std::string text = log.Text();
    EXPECT_EQ(testing::CountOf(text, "HandlePacket err: -483, seq: 7, 7\n"), 1) << text;
    EXPECT_EQ(testing::CountOf(text, "Authorization failed."), 1);
}

} // namespace
} // namespace zltp
