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
#include <fstream>
#include <sstream>
#include <string>

#include "simnet/UnitNetwork.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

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
    char buffer[18];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    text = buffer;
  }
  ::close(fd);
  return text;
}

int Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "CHECK FAILED: %s\n", what);
  return ok ? 0 : 1;
}

TEST(UnitNetworkTest, AdaptersWireAndKernelSettings) {
  char dir[] = "/tmp/simnetXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir;
  for (const char* name : {"eth0", "eth1"}) {
    ASSERT_EQ(std::system(("mkdir -p " + root + "/sys/class/net/" + name).c_str()), 0);
  }
  std::ofstream(root + "/sys/class/net/eth0/address") << "02:4b:45:53:00:10\n";
  std::ofstream(root + "/sys/class/net/eth1/address") << "02:4b:45:53:01:20\n";

  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SimNet::UnitNetwork network(root);
    if (!network.IsReady()) {
      std::fprintf(stderr, "refused: %s\n", network.Why().c_str());
      return SysEnv::Testing::kNetNamespaceRefused;
    }
    int failures = 0;
    failures += Check(Mac("eth0") == "02:4b:45:53:00:10", "eth0's MAC");
    failures += Check(Mac("eth1") == "02:4b:45:53:01:20", "eth1's MAC");
    failures += Check(Read("/proc/sys/net/ipv4/igmp_max_msf") == "64\n", "64 sources");
    failures += Check(std::string(std::getenv("KESTREL_SIM_NET") ? std::getenv("KESTREL_SIM_NET") : "") == "1",
                      "KESTREL_SIM_NET=1");
    failures += Check(Read(root + "/proc/net/igmp").find("eth0") != std::string::npos, "the namespace's IGMP table");

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6100);
    ::inet_pton(AF_INET, SimNet::kUnitEth0, &at.sin_addr);
    failures += Check(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0, "bound to eth0's address");
    network.OnWire([&] {
      int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ::sendto(out, "wire", 4, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
      ::close(out);
    });
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[8] = {};
    sockaddr_in from{};
    socklen_t size = sizeof from;
    failures += Check(::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size) == 4,
                      "a datagram from the wire");
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    failures += Check(std::string(text) == SimNet::kWireEth0, "sent from the wire's address");
    ::close(fd);
    return failures;
  });
  ASSERT_EQ(std::system(("rm -rf " + root).c_str()), 0);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(rc, 0);
}

}  // namespace
