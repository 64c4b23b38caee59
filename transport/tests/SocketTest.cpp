// The default socket operations on real loopback sockets, and binding to a device inside a
// network namespace of the test's own.
#include "platform/Socket.h"
#include "support/TestNet.h"

#include <sysenv/testing/NetNamespace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

namespace zltp {
namespace {

// Runs the default table of socket functions against real kernel sockets: a datagram sent and read
// back over loopback, binds that must fail, address building, the table's entries and binding to a
// device. Family 0 stands for IPv4 and 1 for IPv6 throughout. Fd closes its socket however the
// test ends, and skips the negative descriptor of a failed create. RoundTrip serves both loopback
// tests, which differ only in family, interface name and address.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            SockClose(fd);
    }
};

// Binds a socket of the family through the default table and sends one datagram to it
// through the table's send-to, reading it back with receive-from.
void RoundTrip(int family, const char* interfaceName, const char* address)
{
    const SocketOps& ops = DefaultSocketOps();
    Fd receiver(ops.create(family));
    Fd sender(ops.create(family));
    ASSERT_GE(receiver.fd, 0);
    ASSERT_GE(sender.fd, 0);
    // Port 0 lets the kernel pick a free port, so runs cannot collide on a fixed one. The port
    // chosen is read back with getsockname below, before anything is sent.
    ASSERT_EQ(ops.bind(receiver.fd, interfaceName, address, 0, family), 0) << address;

    struct sockaddr_storage bound = {};
    socklen_t boundLength = sizeof bound;
    ASSERT_EQ(::getsockname(receiver.fd, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0);
    uint16_t port = family == 1 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    char text[INET6_ADDRSTRLEN];
    const void* raw = family == 1 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr)
                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&bound)->sin_addr);
    ::inet_ntop(family == 1 ? AF_INET6 : AF_INET, raw, text, sizeof text);
    // Compares the address the kernel reports, which shows that the bind used the one asked for
    // and not the any-address.
    EXPECT_STREQ(text, address);

    struct sockaddr_storage to;
    ASSERT_EQ(MakeSockAddr(family, address, port, &to), 0);
    // The length must be that of the family's own structure, not of the larger sockaddr_storage
    // that holds it.
    socklen_t toLength = family == 1 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    ASSERT_EQ(ops.sendto(sender.fd, "datagram", 8, reinterpret_cast<sockaddr*>(&to), toLength), 8);

    // Larger than the datagram, so a longer message would show up in the count instead of being
    // cut to 8 bytes.
    char buffer[64];
    struct sockaddr_storage from = {};
    socklen_t fromLength = sizeof from;
    int received = ops.recvfrom(receiver.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                &fromLength);
    ASSERT_EQ(received, 8);
    // The text was sent without its terminating zero, so the length has to be given.
    EXPECT_EQ(std::string(buffer, 8), "datagram");
    EXPECT_EQ(from.ss_family, family == 1 ? AF_INET6 : AF_INET);
}

TEST(SocketTest, BindSendAndReceiveOnIpv4Loopback)
{
    RoundTrip(0, nullptr, "127.0.0.1");
}

TEST(SocketTest, BindSendAndReceiveOnIpv6LoopbackWithTheScopeOfLo)
{
    if (!testing::HaveIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    RoundTrip(1, "lo", "::1");
}

TEST(SocketTest, BindRefusesWhatItCannotBind)
{
    const SocketOps& ops = DefaultSocketOps();
    Fd fd4(ops.create(0));
    // The address comes from a block reserved for documentation, so no machine should have it.
    EXPECT_NE(ops.bind(fd4.fd, nullptr, "192.0.2.1", 0, 0), 0);  // not an address of ours
    Fd fd6(ops.create(1));
    // An IPv6 text that does not parse is refused, not taken as the any-address.
    EXPECT_NE(ops.bind(fd6.fd, nullptr, "not-an-address", 0, 1), 0);
    struct sockaddr_in6 bound = {};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(fd6.fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // Still 0, so the socket was left unbound: a successful bind to port 0 would have been given a
    // real port.
    EXPECT_EQ(bound.sin6_port, 0);
}

TEST(SocketTest, MakeSockAddrForEachFamily)
{
    struct sockaddr_storage out;
    ASSERT_EQ(MakeSockAddr(0, "10.1.2.3", 5000, &out), 0);
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(in->sin_port, htons(5000));
    EXPECT_EQ(in->sin_addr.s_addr, htonl(0x0A010203));

    ASSERT_EQ(MakeSockAddr(1, "fe80::1", 80, &out), 0);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(in6->sin6_port, htons(80));
    EXPECT_EQ(in6->sin6_addr.s6_addr[0], 0xFE);
    EXPECT_EQ(in6->sin6_addr.s6_addr[15], 0x01);

    // IPv4 text is not mapped into the IPv6 family, and a family other than 0 or 1 is refused.
    EXPECT_EQ(MakeSockAddr(1, "10.1.2.3", 80, &out), -1);
    EXPECT_EQ(MakeSockAddr(2, "10.1.2.3", 80, &out), -1);
}

TEST(SocketTest, ReadinessMarkerAndTableOrder)
{
    const SocketOps& ops = DefaultSocketOps();
    EXPECT_EQ(ops.create, &SockCreate);
    EXPECT_EQ(ops.close, &SockCloseOp);
    EXPECT_EQ(ops.recv, &SockRecv);
    EXPECT_EQ(ops.recvfrom, &SockRecvfrom);
    EXPECT_EQ(ops.sendto, &SockSendto);
    // The table leaves these two entries null, so code that goes through it must check them before
    // calling.
    EXPECT_EQ(ops.setSendBuffer, nullptr);
    EXPECT_EQ(ops.setReceiveBuffer, nullptr);
    EXPECT_EQ(ops.bindDevice, &SockBindDevice);
    EXPECT_EQ(ops.bind, &SockBind);
    EXPECT_EQ(ops.useSelect(-1), 1);
}

TEST(SocketTest, RecvRetryReadsAQueuedDatagram)
{
    // A connected local pair needs no address or network. The datagram is queued before the read,
    // so the read has something to return at once.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    ASSERT_EQ(::send(pair[0], "ab", 2, 0), 2);
    char buffer[4];
    EXPECT_EQ(SockRecv(pair[1], buffer, sizeof buffer, 0), 2);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(SocketTest, BindDeviceInsideANetworkNamespaceOfOurOwn)
{
    // The lambda reports through its return value: 0 for success, 1 for no socket, 2 for a wrong
    // result, and a code of its own when the system does not permit the bind.
    int rc = SysEnv::Testing::RunInFreshNetNamespace([] {
        int fd = SockCreate(0);
        if (fd < 0)
            return 1;
        int result = SockBindDevice(fd, "lo");
        // errno is looked at straight after the failed call, before SockClose could change it.
        // Only EPERM leads to a skip; any other failure ends in 2.
        if (result != 0 && errno == EPERM) {
            SockClose(fd);
            return SysEnv::Testing::kNetNamespaceRefused;
        }
        char name[IFNAMSIZ] = {};
        socklen_t length = sizeof name;
        // The name is read back only if the bind succeeded, and must be exactly the one asked for.
        bool bound = result == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length) == 0 &&
                     std::string(name) == "lo";
        // Tried after the name has been read back, so this second call cannot affect that check.
        bool unknownRefused = SockBindDevice(fd, "nosuchif0") != 0;
        SockClose(fd);
        return bound && unknownRefused ? 0 : 2;
    });
    // Checked before the expectation, so a machine that forbids this skips the test instead of
    // failing it.
    if (rc == SysEnv::Testing::kNetNamespaceRefused)
        GTEST_SKIP() << "no network namespace, or binding to a device refused";
    EXPECT_EQ(rc, 0);
}

} // namespace
} // namespace zltp
