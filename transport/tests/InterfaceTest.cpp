// Local ports (bind, interfaces, removal) and the pull connect against a scripted TCP
// responder.
#include "session/Session.h"
#include "support/ConnFixture.h"
#include "support/LogCapture.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zltp;
using namespace zltp::testing;

namespace {

// In microseconds, the unit of the timeouts passed to connect and accept.
constexpr int kSecond = 1000000;

// A UDP port that was free a moment ago.
uint16_t FreeUdpPort()
{
    SilentPeer probe;
    return probe.port;
}

TEST(InterfaceTest, BindRefusals)
{
    zltpv3_session* h = zltpv3_open(0);
    const uint16_t port = FreeUdpPort();
    ASSERT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", port, 0), 0);
    EXPECT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", port, 0), ZLTP_EINUSE);
    {
        // Only the address bind logs its set-up error.
        LogCapture log(1);
        // This address is from a range reserved for documentation, so no local interface should
        // have it and the bind fails.
        EXPECT_EQ(zltpv3_bind(h, nullptr, "192.0.2.1", 0, 0), ZLTP_EBIND);
        const PeerAddress foreign = Peer("192.0.2.1", 0);
        // Fails with the same code but writes no log line, so the count below stays at 1.
        EXPECT_EQ(zltpv3_bind2(h, nullptr, &foreign, 0), ZLTP_EBIND);
        EXPECT_EQ(CountOf(log.Text(), "Init port err: -484\n"), 1);
    }
    // A failed bind is not counted: seven more fit, the ninth does not.
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", 0, 0), 0) << i;
    EXPECT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", 0, 0), ZLTP_ENOMEM);
    // The public handle is the Session pointer under another type, which lets the tests look at
    // internal state.
    EXPECT_EQ(reinterpret_cast<Session*>(h)->portCount, 8);
    zltpv3_close(h);
}

TEST(InterfaceTest, RemoveStopsThePortsAndAddingReopensTheSlot)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    zltpv3_session* h = zltpv3_open(0);
    const int added = zltpv3_add_interface(h, "lo", 0);
    if (added == ZLTP_EDEVICE) {
        // GTEST_SKIP returns from the test, so the session has to be closed first.
        zltpv3_close(h);
        GTEST_SKIP() << "binding to a device is not allowed here";
    }
    ASSERT_EQ(added, 0);
    EXPECT_EQ(zltpv3_add_interface(h, "lo", 0), ZLTP_EINUSE);
    // The second port is the path that must carry on once the interface is gone.
    ASSERT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", 0, 0), 0);
    Session* s = reinterpret_cast<Session*>(h);
    // Pieces sent on the removed path come back only by resends over the other: on a loaded
    // machine later than the usual hole wait, and a piece given up on would never arrive.
    s->holeWait = 120000;
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    ASSERT_EQ(zltpv3_connect(h, &peer, 1, 5 * kSecond), 0);
    // One peer reached from two local ports gives two channels.
    ASSERT_EQ(s->channelCount.load(), 2);

    EXPECT_EQ(zltpv3_remove_interface(h, "lo"), 0);
    // The removed port is stopped but keeps slot 0, so the index of the other port does not shift.
    EXPECT_EQ(s->ports[0].state.load(), PORT_STOPPED);
    EXPECT_EQ(s->ports[1].state.load(), PORT_RUNNING);

    // The other path still carries data.
    Session* child = AcceptInternal(listener.session, 5 * kSecond);
    ASSERT_NE(child, nullptr);
    std::vector<uint8_t> data(1316 * 20, 0x47);
    ASSERT_EQ(zltpv3_send(Handle(child), data.data(), static_cast<int>(data.size()), 0), static_cast<int>(data.size()));
    size_t got = 0;
    uint8_t buffer[1500];
    EXPECT_TRUE(WaitFor([&] {
        const int n = zltpv3_recv(h, buffer, sizeof buffer);
        // A negative result, such as when nothing has arrived yet, adds nothing and the wait polls
        // again. Only the exact total ends it, so surplus bytes would fail as well.
        got += n > 0 ? static_cast<size_t>(n) : 0;
        return got == data.size();
    }, 60000)) << got << " of " << data.size() << " bytes";

    // Added again: its own slot, and channels with handshakes on the established session.
    EXPECT_EQ(zltpv3_add_interface(h, "lo", 0), 0);
    // Still two, as the same interface takes its old slot back.
    EXPECT_EQ(s->portCount, 2);
    EXPECT_EQ(s->ports[0].state.load(), PORT_RUNNING);
    // Channels are not reused in the same way: the new one is appended at index 2, and it points
    // at the reopened slot 0.
    ASSERT_EQ(s->channelCount.load(), 3);
    EXPECT_TRUE(WaitFor([&] { return s->channels[2].state.load() == CHANNEL_CONNECTED; }));
    EXPECT_EQ(s->channels[2].port, &s->ports[0]);
    zltpv3_close(h);
}

// A TCP responder: accepts one connection, keeps the request, answers with `reply` (nothing
// when silent).
struct Responder {
    int fd = -1;
    uint16_t port = 0;
    std::string request;
    std::thread thread;
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not been reached.
    Responder(const std::string& reply, bool silent)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in);
        ::listen(fd, 1);
        port = SocketPort(fd);
        // The reply is captured by value, since the caller's string may be a temporary that is
        // gone before the thread sends it.
        thread = std::thread([this, reply, silent] {
            const int c = ::accept(fd, nullptr, nullptr);
            // Also the way out when no client ever came: the shutdown in the destructor makes
            // accept fail.
            if (c < 0)
                return;
            struct timeval bound = {1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            // Larger than the longest request, 4 bytes and a text of 255.
            char buffer[600];
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n > 0)
                request.assign(buffer, static_cast<size_t>(n));
            if (!silent)
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            // Held open until the client has read or given up.
            char rest[16];
            struct timeval wait = {5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ::recv(c, rest, sizeof rest, 0);
            ::close(c);
        });
    }
    // The order matters: shutdown wakes a thread still in accept, join waits until it has finished
    // with the descriptor, and only then is the descriptor closed. With a client that stays
    // connected the join can take some seconds.
    ~Responder()
    {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
};

// Two fixed bytes, then the port with its high byte first. The explicit length of 2 keeps the
// literal's terminator out.
std::string PortReply(uint16_t port)
{
    return std::string("\x5A\x12", 2) + static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF);
}

// Copies the text into a zeroed blob and sets its length; the option call is given the size of the
// whole blob, not of the text.
void SetText(zltpv3_session* h, const std::string& text)
{
    AuthBlob blob = {};
    std::memcpy(blob.text, text.data(), text.size());
    blob.length = static_cast<int32_t>(text.size());
    ASSERT_EQ(zltpv3_setopt(h, ZLTP_OPT_AUTH, &blob, sizeof blob), 0);
}

TEST(PullConnectTest, RequestAndReplyPort)
{
    // Never answers, so the connect has to time out. That the handshake arrives at all shows that
    // the port from the TCP reply was used.
    SilentPeer udp;
    for (const std::string& text : {std::string(), std::string("ab")}) {
        Responder responder(PortReply(udp.port), false);
        zltpv3_session* h = zltpv3_open(0);
        if (!text.empty())
            SetText(h, text);
        const PeerAddress peer = Peer("127.0.0.1", responder.port);
        EXPECT_EQ(zltpv3_pull_connect(h, &peer, 1, 0, 200000), ZLTP_ETIMEOUT);
        const std::vector<uint8_t> handshake = udp.Receive(2000);
        ASSERT_FALSE(handshake.empty());
        // The low four bits of the second header byte hold the packet type.
        EXPECT_EQ(handshake[1] & 0x0F, PACK_HANDSHAKE);
        zltpv3_close(h);
        // The third byte is the text length: "ab" gives 5A 12 02 FF 61 62, and no text gives 5A 12
        // 00 FF.
        const std::string expected = std::string("\x5A\x12", 2) + static_cast<char>(text.size()) + "\xFF" + text;
        EXPECT_EQ(responder.request, expected);
    }
    // 0x13 0x88 is port 5000.
    SilentPeer at5000;
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(5000);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::close(at5000.fd);
    // The new socket takes the place of the helper's own, so that Receive reads from port 5000.
    at5000.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Skipped without a failure when something else on the machine already has the port.
    if (::bind(at5000.fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in) == 0) {
        Responder responder(std::string("\x5A\x12\x13\x88", 4), false);
        zltpv3_session* h = zltpv3_open(0);
        const PeerAddress peer = Peer("127.0.0.1", responder.port);
        EXPECT_EQ(zltpv3_pull_connect(h, &peer, 1, 0, 200000), ZLTP_ETIMEOUT);
        EXPECT_FALSE(at5000.Receive(2000).empty());
        zltpv3_close(h);
    }
}

TEST(PullConnectTest, UnusableRepliesAndFailedRequests)
{
    // A usable reply is four bytes with a port other than 0. Explicit lengths are needed because
    // the zero bytes of the fourth case would otherwise end the string early.
    struct Case {
        std::string reply;
        bool silent;
        int result;
    } cases[] = {
        {std::string("\x5A", 1), false, ZLTP_ECLOSED},
        {std::string("\x5A\x12", 2), false, ZLTP_ECLOSED},
        {std::string("\x5A\x12\x13", 3), false, ZLTP_ECLOSED},
        {std::string("\x5A\x12\x00\x00", 4), false, ZLTP_ECLOSED},
        {std::string(), true, ZLTP_ECLOSED},
    };
    for (const Case& c : cases) {
        Responder responder(c.reply, c.silent);
        zltpv3_session* h = zltpv3_open(0);
        const PeerAddress peer = Peer("127.0.0.1", responder.port);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zltpv3_pull_connect(h, &peer, 1, 0, 200000), c.result) << c.reply.size();
        // The responder keeps the connection open for up to 5 s after its reply, so this also
        // shows that a short or absent reply does not block the caller for long.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(reinterpret_cast<Session*>(h)->portCount, 0);  // nothing connected
        zltpv3_close(h);
    }
    // Nobody listening: the request fails.
    uint16_t closedPort;
    {
        // Used only to obtain a port: leaving the block closes the listener, so the later
        // connection finds nobody there.
        Responder gone("", true);
        closedPort = gone.port;
    }
    zltpv3_session* h = zltpv3_open(0);
    const PeerAddress nobody = Peer("127.0.0.1", closedPort);
    // A request that could not be made gives ZLTP_EPULL, unlike the ZLTP_ECLOSED of a connection
    // whose reply was unusable.
    EXPECT_EQ(zltpv3_pull_connect(h, &nobody, 1, 0, 200000), ZLTP_EPULL);
    // A text over 255 bytes does not fit the request's length byte: nothing is sent.
    Responder responder("", true);
    // The same session is used again after the failed pull; only the text is new. 255 is the most
    // that the request's length byte can express.
    SetText(h, std::string(256, 't'));
    const PeerAddress peer = Peer("127.0.0.1", responder.port);
    EXPECT_EQ(zltpv3_pull_connect(h, &peer, 1, 0, 200000), ZLTP_EPULL);
    zltpv3_close(h);
    // Gives the responder's thread time to record anything that did arrive before the request is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(responder.request.empty());
}

} // namespace
