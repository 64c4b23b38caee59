// The unit's network in a namespace of the test's own: the adapters carry the unit's MACs
// and addresses, the kernel takes 64 sources, the root's IGMP table is the namespace's, and
// a datagram from eth0's wire reaches the unit's address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "simnet/UnitNetwork.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

// Streams to end of file instead of asking for a size, as files under /proc report a size of zero.
// A missing file gives an empty string, which then fails the caller's comparison.
std::string Read(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The interface's MAC as the kernel of this namespace has it (sysfs shows the host's).
std::string Mac(const char* name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
  std::string text;
  if (::ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
    // Six pairs of digits, five colons and the terminator make 18.
    char buffer[18];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    text = buffer;
  }
  ::close(fd);
  // Still empty when the ioctl failed, so an absent interface shows up as a wrong MAC.
  return text;
}

// Returns 1 for a failure so that the callers can add up the results; the sum is what the
// namespace's body returns, and zero means passed.
int Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "CHECK FAILED: %s\n", what);
  return ok ? 0 : 1;
}

TEST(UnitNetworkTest, AdaptersWireAndKernelSettings) {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char dir[] = "/tmp/simnetXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir;
  for (const char* name : {"eth0", "eth1"}) {
    ASSERT_EQ(std::system(("mkdir -p " + root + "/sys/class/net/" + name).c_str()), 0);
  }
  // The stream is a temporary, closed at the end of the statement, so the address is in the file
  // before the network reads it. A first octet of 02 marks a locally administered unicast MAC.
  std::ofstream(root + "/sys/class/net/eth0/address") << "02:4b:45:53:00:10\n";
  std::ofstream(root + "/sys/class/net/eth1/address") << "02:4b:45:53:01:20\n";

  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SimNet::UnitNetwork network(root);
    if (!network.IsReady()) {
      std::fprintf(stderr, "refused: %s\n", network.Why().c_str());
      // A value of its own, so that a host without the needed rights leads to a skip and not to a
      // failure.
      return SysEnv::Testing::kNetNamespaceRefused;
    }
    int failures = 0;
    failures += Check(Mac("eth0") == "02:4b:45:53:00:10", "eth0's MAC");
    failures += Check(Mac("eth1") == "02:4b:45:53:01:20", "eth1's MAC");
    failures += Check(Read("/proc/sys/net/ipv4/igmp_max_msf") == "64\n", "64 sources");
    failures += Check(std::string(std::getenv("KESTREL_SIM_NET") ? std::getenv("KESTREL_SIM_NET") : "") == "1",
                      "KESTREL_SIM_NET=1");
    // Read through the link that the constructor put under the root.
    failures += Check(Read(root + "/proc/net/igmp").find("eth0") != std::string::npos, "the namespace's IGMP table");

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6100);
    ::inet_pton(AF_INET, SimNet::kUnitEth0, &at.sin_addr);
    // Bound before the wire sends, since UDP drops a datagram for which no socket is bound.
    failures += Check(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0, "bound to eth0's address");
    network.OnWire([&] {
      int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ::sendto(out, "wire", 4, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
      ::close(out);
    });
    // Bounds the wait, so a lost datagram fails the check below instead of hanging the test.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[8] = {};
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // 4 is the length of "wire"; the buffer has room for more, so a longer datagram would not pass
    // as this one.
    failures += Check(::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size) == 4,
                      "a datagram from the wire");
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // The sender is not bound, so the kernel picks the source. wire0 carries two addresses, and
    // the one added first is expected.
    failures += Check(std::string(text) == SimNet::kWireEth0, "sent from the wire's address");
    ::close(fd);
    return failures;
  });
  // Comes before the skip and the verdict, so the tree is removed in both cases.
  ASSERT_EQ(std::system(("rm -rf " + root).c_str()), 0);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// A receiver of 227.11.22.33:1234 joined on the interface of address `on`.
int JoinGroup(const char* on) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Binding to the group's address, not to the wildcard, keeps datagrams for other destinations on
  // this port out of the socket.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(1234);
  ::inet_pton(AF_INET, "227.11.22.33", &at.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ip_mreq join{};
  ::inet_pton(AF_INET, "227.11.22.33", &join.imr_multiaddr);
  ::inet_pton(AF_INET, on, &join.imr_interface);
  // The interface is found by its address, so `on` must belong to the namespace this runs in. The
  // caller sees -1 if the join is refused.
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each receive to a second; a check that expects silence takes that long to pass.
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Sends one datagram to the group from `from` (bound, and the multicast interface).
void SendGroup(const char* from, const char* text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &at.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &at.sin_addr, sizeof at.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1234);
  ::inet_pton(AF_INET, "227.11.22.33", &to.sin_addr);
  ::sendto(fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// An invalid socket, a timeout and an empty datagram all give an empty string. One byte less than
// the buffer is read.
std::string ReceiveText(int fd) {
  char buffer[64] = {};
  const ssize_t n = fd < 0 ? -1 : ::recv(fd, buffer, sizeof buffer - 1, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The SoC's namespace hangs off the wire: what the FPGA sends from 192.168.37.95 reaches a
// receiver there, and the internal feed on eth1's wire, on the same group and port, does not.
TEST(UnitNetworkTest, SocsGroupIsReachedFromTheFpgasAddressAndKeptApartFromEth1sWire) {
  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    // With an empty root the MACs stay as created and no IGMP link is made; this test needs
    // neither.
    SimNet::UnitNetwork network("");
    if (!network.IsReady()) {
      std::fprintf(stderr, "refused: %s\n", network.Why().c_str());
      return SysEnv::Testing::kNetNamespaceRefused;
    }
    int failures = 0;
    // A socket stays in the namespace it was created in, so the one opened on the SoC can be read
    // from out here.
    int soc = -1;
    failures += Check(network.OnSoc([&] { soc = JoinGroup(SimNet::kSocAddress); }) && soc >= 0, "joined on the SoC");
    SendGroup(SimNet::kUnitEth1, "feed");  // the internal feed on eth1's wire
    network.OnWire([&] { SendGroup(SimNet::kFpgaToSoc, "soc"); });
    // The feed was sent first, so had it leaked through it would be at the head of the queue and
    // this read would return "feed".
    failures += Check(ReceiveText(soc) == "soc", "the FPGA's datagram, and only it, at the SoC");
    // Catches a feed that arrives late or a second copy; it passes by running into the receive
    // timeout.
    failures += Check(ReceiveText(soc).empty(), "nothing more at the SoC");
    ::close(soc);
    return failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(rc, 0);
}

}  // namespace
