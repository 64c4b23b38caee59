/*
 * Runs the address, stream and datagram classes against real kernel sockets, on loopback and on
 * Unix socket files. In the stream tests plain system calls play the other end, so a mistake
 * shared by both sides cannot hide; the unicast test pairs the receiver with the transmitter, and
 * multicast is sent by a raw helper. The order matters: a listener must exist before Connect, and
 * a receiver must be bound or joined before the datagram is sent. Tests that depend on what the
 * host allows, such as multicast on loopback or a private network namespace, skip where it does
 * not.
 */
#include "CStreamSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CDatagramMultiSocket.h"
#include "CDatagramReceive.h"
#include "CDatagramTransmit.h"
#include "CInetSocketAddress.h"
#include "CLocalSocketAddress.h"
#include "MyPrintf.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/PrintCapture.h"
#include "sysenv/testing/TempDir.h"

namespace {

// Clone copies the bytes, so the slice stays valid after a temporary string passed in is gone.
XP::CSlice<unsigned char> SliceOf(const std::string& text) {
  return XP::CSlice<unsigned char>::Clone(text.data(), static_cast<unsigned int>(text.size()));
}

// n is the count returned by Read, not the slice's size; it must not exceed that size, and 0 gives
// an empty string.
std::string Text(const XP::CSlice<unsigned char>& slice, unsigned int n) {
  return std::string(reinterpret_cast<const char*>(slice.GetBegin()), n);
}

using SysEnv::Testing::FreeUdpPort;

// Sends one datagram to group:port out of the loopback interface, never off the host.
bool SendMulticast(const std::string& group, unsigned short port, const std::string& payload) {
  // If this fails, fd is -1, the first setsockopt fails too and the function returns false.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  // A TTL of 0 keeps the datagram on this host, and the loop option lets receivers on the same
  // host get it.
  const unsigned char ttl = 0, loop = 1;
  bool ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) == 0 &&
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, group.c_str(), &to.sin_addr);
  // Nothing is sent unless all three options were set, so a datagram cannot leave by another
  // interface.
  ok = ok && sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                 static_cast<ssize_t>(payload.size());
  close(fd);
  return ok;
}

TEST(SocketAddress, InetAndLocal) {
  XP::CInetSocketAddress inet(XP::CIpAddress("127.0.0.1"), 5000);
  EXPECT_EQ(inet.GetSockAddrLength(), 16u);
  EXPECT_EQ(inet.GetPort(), 5000);
  EXPECT_EQ(inet.GetIpAddress().GetIp(), "127.0.0.1");
  const sockaddr_in* raw = reinterpret_cast<const sockaddr_in*>(inet.GetSockAddr());
  EXPECT_EQ(raw->sin_family, AF_INET);
  // The address object takes the port in host order and stores it in network order.
  EXPECT_EQ(raw->sin_port, htons(5000));
  EXPECT_EQ(raw->sin_addr.s_addr, htonl(0x7F000001));

  const std::string longPath(120, 'p');
  XP::CLocalSocketAddress local(longPath);
  // On Linux sockaddr_un is a 2-byte family and a 108-byte path. One byte is kept for the closing
  // zero, so a path of 120 characters is cut to 107.
  EXPECT_EQ(local.GetSockAddrLength(), 110u);
  EXPECT_EQ(local.GetSocketFile(), longPath.substr(0, 107));
  EXPECT_EQ(local.GetSockAddr()->sa_family, AF_UNIX);
  EXPECT_EQ(XP::CLocalSocketAddress("/run/x.socket").GetSocketFile(), "/run/x.socket");
}

// Each test starts with a socket path but no listener, so it can first see a connect fail and then
// call Listen.
class StreamSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Dir.Ok());
    m_Path = m_Dir / "s.sock";
    // A longer path would be cut by the address class, and the test would no longer use the file
    // it names.
    ASSERT_LT(m_Path.size(), 107u);
  }
  void TearDown() override {
    if (m_Listener >= 0) close(m_Listener);
  }
  // Call it at most once per test, because a second call would overwrite the descriptor that
  // TearDown closes. A failed ASSERT here leaves only this function, not the test.
  void Listen() {
    m_Listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most 107 bytes; the zeroed struct supplies the closing zero.
    std::strncpy(a.sun_path, m_Path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(m_Listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(m_Listener, 4), 0);
  }
  SysEnv::Testing::PrintCapture m_Printed;
  SysEnv::Testing::TempDir m_Dir;
  std::string m_Path;
  int m_Listener = -1;
};

TEST_F(StreamSocketTest, ConnectsReadsWritesAndTimesOut) {
  XP::CStreamSocket s;
  XP::CSlice<unsigned char> buf(64);
  EXPECT_EQ(s.Read(buf), 0u);
  EXPECT_EQ(s.Write(SliceOf("x")), 0u);
  EXPECT_FALSE(s.Connect(XP::CLocalSocketAddress(m_Path)));
  EXPECT_FALSE(s.IsValid());
  // The single line also shows that the Read and Write on the unconnected socket printed nothing.
  EXPECT_EQ(m_Printed.Lines(), std::vector<std::string>{"connect() failed\n"});

  Listen();
  // The object can be used again after a failed Connect.
  ASSERT_TRUE(s.Connect(XP::CLocalSocketAddress(m_Path)));
  EXPECT_FALSE(s.Connect(XP::CLocalSocketAddress(m_Path)));  // already connected
  // The kernel completes the connection through the listen backlog, so Connect returns before
  // accept is called and one thread is enough.
  const int peer = accept(m_Listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  EXPECT_EQ(s.Write(SliceOf("to hub")), 6u);
  // Zeroed, so the 6 bytes read below form a terminated string.
  char in[16] = {};
  EXPECT_EQ(read(peer, in, sizeof in), 6);
  EXPECT_STREQ(in, "to hub");

  EXPECT_EQ(s.Read(buf, 100), 0u);  // nothing there
  ASSERT_EQ(write(peer, "from hub", 8), 8);
  const unsigned int n = s.Read(buf, 1000);
  EXPECT_EQ(Text(buf, n), "from hub");

  // The peer goes away: reads give 0 and a write fails instead of raising SIGPIPE.
  close(peer);
  // This is the same result as for a time-out, so a caller cannot tell a closed peer from silence
  // by Read alone.
  EXPECT_EQ(s.Read(buf, 1000), 0u);
  s.Write(SliceOf("a"));
  EXPECT_EQ(s.Write(SliceOf("b")), 0u);
}

TEST(StreamSocketInet, LoopbackTcp) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  // This constructor connects at once, so the listener has to be ready. The port is turned back
  // into host order for the address class.
  XP::CStreamSocket s(XP::CInetSocketAddress(XP::CIpAddress("127.0.0.1"), ntohs(a.sin_port)));
  ASSERT_TRUE(s.IsValid());
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_EQ(write(peer, "ok", 2), 2);
  XP::CSlice<unsigned char> buf(2);
  EXPECT_EQ(s.Read(buf, 1000), 2u);
  close(peer);
  close(listener);
}

TEST(Datagram, UnicastOnLoopback) {
  const unsigned short port = FreeUdpPort();
  XP::CDatagramReceive rx(XP::CIpAddress("127.0.0.1"), port, XP::CIpAddress("0.0.0.0"));
  ASSERT_TRUE(rx.IsValid());
  XP::CDatagramTransmit tx(XP::CIpAddress("127.0.0.1"), port, "");
  ASSERT_TRUE(tx.IsValid());

  // Smaller than the 6-byte datagram on purpose, to show how Read cuts it.
  XP::CSlice<unsigned char> buf(4);
  EXPECT_EQ(rx.Read(buf, 50), 0u);  // nothing yet
  EXPECT_EQ(tx.Write(SliceOf("abcdef")), 6u);
  EXPECT_EQ(rx.Read(buf, 1000), 4u);  // the rest of a longer datagram is lost
  EXPECT_EQ(Text(buf, 4), "abcd");
  EXPECT_EQ(tx.Write(SliceOf("xy")), 2u);
  // The next Read starts with the new datagram: it gives "xy", not the lost "ef".
  EXPECT_EQ(rx.Read(buf, 1000), 2u);
  EXPECT_EQ(Text(buf, 2), "xy");

  // A second receiver on the same port cannot bind and ends invalid.
  XP::CDatagramReceive clash(XP::CIpAddress("127.0.0.1"), port, XP::CIpAddress("0.0.0.0"));
  EXPECT_FALSE(clash.IsValid());
  EXPECT_EQ(clash.Read(buf, 0), 0u);

  // A device name that does not exist leaves the transmitter usable.
  XP::CDatagramTransmit tied(XP::CIpAddress("127.0.0.1"), port, "no-such-dev0");
  EXPECT_TRUE(tied.IsValid());
}

// Whether this network namespace has joined group (dotted) on some interface.
bool IgmpMember(const char* group) {
  in_addr a{};
  inet_pton(AF_INET, group, &a);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", a.s_addr);  // as /proc/net/igmp lists it
  FILE* f = std::fopen("/proc/net/igmp", "r");
  // A list that cannot be opened counts as no membership.
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, hex) != nullptr;
  std::fclose(f);
  return found;
}

// In a network namespace of its own (lo up, multicast routed to it, so a join on "any"
// interface would succeed): a group with the interface 0.0.0.0 is bound, never joined;
// with an interface it is joined, which shows the check can see a membership.
TEST(Datagram, GroupWithoutInterfaceBindsWithoutJoining) {
  // The namespace change is made in a child, so the tests that follow keep the normal network.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports by exit code: 2 no namespace, 3 not bound, 4 joined without an interface, 5
  // the joined group was not seen. It leaves with _exit so that it does not go on to run the
  // remaining tests.
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") != 0) _exit(2);
    XP::CDatagramReceive rx(XP::CIpAddress("239.1.1.1"), FreeUdpPort(), XP::CIpAddress("0.0.0.0"));
    if (!rx.IsValid()) _exit(3);
    if (IgmpMember("239.1.1.1")) _exit(4);
    XP::CDatagramReceive joined(XP::CIpAddress("239.1.1.2"), FreeUdpPort(), XP::CIpAddress("127.0.0.1"));
    _exit(joined.IsValid() && IgmpMember("239.1.1.2") ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  // The skips come first, because codes 2 and 5 would otherwise fail the last check.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no network namespace of our own here";
  if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "memberships on lo are not listed here";
  EXPECT_NE(WEXITSTATUS(status), 3) << "not bound";
  EXPECT_NE(WEXITSTATUS(status), 4) << "joined without an interface";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Datagram, MulticastOnLoopback) {
  const unsigned short port = FreeUdpPort();
  XP::CDatagramReceive rx(XP::CIpAddress("239.255.77.1"), port, XP::CIpAddress("127.0.0.1"));
  if (!rx.IsValid()) GTEST_SKIP() << "cannot join a multicast group on loopback here";
  ASSERT_TRUE(SendMulticast("239.255.77.1", port, "mcast"));
  XP::CSlice<unsigned char> buf(64);
  const unsigned int n = rx.Read(buf, 1000);
  if (n == 0) GTEST_SKIP() << "loopback does not deliver multicast here";
  EXPECT_EQ(Text(buf, n), "mcast");
}

TEST(DatagramMulti, WaitsOnSeveralSockets) {
  XP::CDatagramMultiSocket multi;
  ASSERT_TRUE(multi.IsValid());
  std::vector<int> ready;
  EXPECT_EQ(multi.Wait(ready, 10), XP::CDatagramMultiSocket::WAIT_ERROR);  // nothing registered

  const unsigned short port = FreeUdpPort();
  // A negative result means failure; otherwise the number identifies the connection in Wait, Read
  // and RemoveConnection. Both connections use the same port, so only the group tells their
  // datagrams apart.
  const int a = multi.AddConnection(XP::CIpAddress("239.255.77.2"), XP::CIpAddress("127.0.0.1"), port, true);
  if (a < 0) GTEST_SKIP() << "cannot join a multicast group on loopback here";
  const int b = multi.AddConnection(XP::CIpAddress("239.255.77.3"), XP::CIpAddress("127.0.0.1"), port, true);
  ASSERT_GE(b, 0);
  EXPECT_EQ(multi.Wait(ready, 20), XP::CDatagramMultiSocket::WAIT_TIMEOUT);

  ASSERT_TRUE(SendMulticast("239.255.77.2", port, "to-a"));
  ASSERT_TRUE(SendMulticast("239.255.77.3", port, "to-b"));
  std::vector<int> seen;
  // One Wait may report both sockets or only one, so it is repeated, at most 10 times, until both
  // have been read.
  for (int round = 0; round < 10 && seen.size() < 2; ++round) {
    // Wait does not empty the vector, so without this, sockets from an earlier round could be read
    // again.
    ready.clear();
    if (multi.Wait(ready, 200) != XP::CDatagramMultiSocket::WAIT_READY) continue;
    for (int fd : ready) {
      XP::CSlice<unsigned char> buf(16);
      const unsigned int n = multi.Read(fd, buf);
      EXPECT_EQ(Text(buf, n), fd == a ? "to-a" : "to-b");
      seen.push_back(fd);
    }
  }
  if (seen.empty()) GTEST_SKIP() << "loopback does not deliver multicast here";
  // The order in which the sockets become ready is not fixed, so both sides are compared in
  // ascending order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{std::min(a, b), std::max(a, b)}));

  // The 99 is a marker that shows whether a time-out touches the vector.
  ready.assign(1, 99);
  EXPECT_EQ(multi.Wait(ready, 10), XP::CDatagramMultiSocket::WAIT_TIMEOUT);
  EXPECT_EQ(ready, std::vector<int>{99});  // not cleared
  EXPECT_TRUE(multi.RemoveConnection(a));
  EXPECT_FALSE(multi.RemoveConnection(a));
  EXPECT_TRUE(multi.RemoveConnection(b));
  // With both connections removed, Wait reports an error again, as it did before the first was
  // added.
  EXPECT_EQ(multi.Wait(ready, 10), XP::CDatagramMultiSocket::WAIT_ERROR);
}

}  // namespace
