// Opening a session's ports on real sockets, and each way it can fail.
#include "platform/Socket.h"
#include "session/SessionOps.h"
#include "support/TestSession.h"
#include "zltp/zltpv3.h"

#include "support/TestNet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

namespace zltp {
namespace {

using testing::NewSession;
using testing::SessionPtr;

// Socket operations that pass through to the defaults and remember the last descriptor.
int g_LastFd = -1;
int RecordingCreate(int family)
{
    g_LastFd = SockCreate(family);
    return g_LastFd;
}
int FailingCreate(int)
{
    return -1;
}
int FailingSetBuffer(int, int)
{
    return -1;
}

bool IsOpen(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

uint16_t BoundPort(int fd)
{
    struct sockaddr_storage address = {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

TEST(PortTest, OpensOnIpv4Loopback)
{
    SessionPtr session = NewSession(16);
    session->portRateDefault = 1234;
    ASSERT_EQ(InitPort(session.get(), 0, nullptr, "127.0.0.1", 0, 7, 0), 0);
    Port& port = session->ports[0];
    EXPECT_TRUE(IsOpen(port.socket));
    EXPECT_NE(BoundPort(port.socket), 0);
    EXPECT_STREQ(port.address, "127.0.0.1");
    EXPECT_STREQ(port.interfaceName, "");
    EXPECT_EQ(port.priority, 7);
    EXPECT_EQ(port.rate.load(), 1234);
    EXPECT_EQ(port.tokens.load(), 65536);
    EXPECT_EQ(port.session, session.get());
    EXPECT_NE(port.queue, nullptr);
    session->portCount = 1;
    int fd = port.socket;
    PortClose(session.get(), &port);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(port.opened.load(), 0);
    // The slot keeps its queue: a thread that still holds the stopped port reads live memory,
    // and the slot's next opening takes the same queue again.
    EventQueue* const kept = port.queue;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(InitPort(session.get(), 0, nullptr, "127.0.0.1", 0, 7, 0), 0);
    EXPECT_EQ(port.queue, kept);
    EXPECT_EQ(port.opened.load(), 1);
    PortClose(session.get(), &port);
}

TEST(PortTest, OpensOnIpv6LoopbackWithTheScopeOfLo)
{
    if (!testing::HaveIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    SessionPtr session = NewSession(16);
    // The bind-to-device entry would need privileges; the scope comes from the bind entry.
    session->socketOps.bindDevice = nullptr;
    ASSERT_EQ(InitPort(session.get(), 0, "lo", "::1", 0, 0, 1), 0);
    session->portCount = 1;
    EXPECT_STREQ(session->ports[0].address, "::1");
    EXPECT_STREQ(session->ports[0].interfaceName, "lo");
    EXPECT_NE(BoundPort(session->ports[0].socket), 0);
    // A long IPv6 text fits the record whole.
    const char* longest = "0000:0000:0000:0000:0000:ffff:127.0.0.1";
    ASSERT_EQ(InitPort(session.get(), 1, nullptr, longest, 0, 0, 1), 0);
    session->portCount = 2;
    EXPECT_STREQ(session->ports[1].address, longest);
}

TEST(PortTest, FailuresCloseTheSocketAndLeaveTheSlot)
{
    SessionPtr session = NewSession(16);
    session->socketOps.create = RecordingCreate;

    // An address and port another socket holds.
    int holder = SockCreate(0);
    ASSERT_EQ(SockBind(holder, nullptr, "127.0.0.1", 0, 0), 0);
    const uint16_t taken = BoundPort(holder);
    EXPECT_EQ(InitPort(session.get(), 0, nullptr, "127.0.0.1", taken, 0, 0), ZLTP_EBIND);
    EXPECT_FALSE(IsOpen(g_LastFd));
    EXPECT_EQ(session->ports[0].queue, nullptr);
    ::close(holder);

    // A device no interface has.
    errno = 0;
    EXPECT_EQ(InitPort(session.get(), 0, "nosuchif0", nullptr, 0, 0, 0), ZLTP_EDEVICE);
    EXPECT_FALSE(IsOpen(g_LastFd));

    // Socket buffer sizes that the entries refuse are logged and passed over.
    session->socketSendBufferSize = 1 << 20;
    session->socketOps.setSendBuffer = FailingSetBuffer;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(InitPort(session.get(), 0, nullptr, "127.0.0.1", 0, 0, 0), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Set socket send buffer failed"), std::string::npos);
    session->portCount = 1;

    session->socketOps.create = FailingCreate;
    EXPECT_EQ(InitPort(session.get(), 1, nullptr, "127.0.0.1", 0, 0, 0), ZLTP_ENOMEM);
    session->socketOps.create = nullptr;
    EXPECT_EQ(InitPort(session.get(), 1, nullptr, "127.0.0.1", 0, 0, 0), ZLTP_ENOMEM);
}

TEST(PortTest, TextsAndSlotsOutOfBoundsAreRefusedBeforeASocketIsMade)
{
    SessionPtr session = NewSession(16);
    session->socketOps.create = RecordingCreate;
    g_LastFd = -1;
    EXPECT_EQ(InitPort(session.get(), 0, "abcdefghijklmnop", nullptr, 0, 0, 0), ZLTP_EINVAL);  // 16 characters
    EXPECT_EQ(InitPort(session.get(), 0, nullptr, std::string(64, '1').c_str(), 0, 0, 0), ZLTP_EINVAL);
    EXPECT_EQ(InitPort(session.get(), 8, nullptr, "127.0.0.1", 0, 0, 0), ZLTP_ENOMEM);   // a ninth port
    EXPECT_EQ(InitPort(session.get(), -1, nullptr, "127.0.0.1", 0, 0, 0), ZLTP_ENOMEM);
    EXPECT_EQ(g_LastFd, -1);
}

} // namespace
} // namespace zltp
