// Across a veth pair between the test's namespace (the unit's end, eth0) and a peer
// namespace: source filters (include gets only the listed source, exclude blocks it, include
// without sources gets nothing, exclude without sources gets all), IGMPv3 reports seen by
// tcpdump on the peer, a full list of sources at the kernel's limit joined, the peer's MAC
// found by ARP within the bound and zero for a silent address, and a gratuitous ARP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "vireo/NetAddress.h"
#include "vireo/TsInputIpSocket.h"

namespace {

using SysEnv::Testing::PeerNamespace;
using SysEnv::Testing::RunCommand;
using VireoStreamTest::Checks;
using VireoStreamTest::Collector;

// Runs each test body in a child with a fresh network namespace, where it sets up the veth pair
// and addresses, exercises the input and the ARP calls, and counts failures in Checks. The count
// comes back to the parent, which expects 0; a special value for refused namespaces becomes a skip
// instead. In the first test the order matters: the capture must be running before the first join,
// and tcpdump must have ended before its file is read.
const char* kGroup = "239.7.7.7";
const uint16_t kPort = 7000;

// Sends from each source address of the peer (PID = last octet) to the group.
void SendFromSources(const PeerNamespace& peer, const std::vector<std::string>& sources, int datagrams) {
  // A socket belongs to the network namespace of the thread that opens it, so the sending is done
  // on the peer's side.
  peer.RunThread([&] {
    for (const std::string& source : sources) {
      // Binding fixes the source address, which is what the receiver's filter looks at; port 0
      // lets the kernel choose one.
      int fd = VireoStreamTest::BoundUdpSocket(source, 0);
      VireoStreamTest::SetMulticastInterface(fd, source);
      uint16_t pid = static_cast<uint16_t>(std::atoi(source.substr(source.rfind('.') + 1).c_str()));
      // Counters run on between datagrams: 0, 7, 14 and so on. The cast wraps at 256, a multiple
      // of 16, so the four bits kept in the packet stay continuous.
      for (int i = 0; i < datagrams; ++i)
        VireoStreamTest::SendTo(fd, kGroup, kPort, VireoStreamTest::TsDatagram(pid, 7, static_cast<uint8_t>(i * 7)));
      ::close(fd);
    }
  });
}

XP::CMacAddress PeerMac(const PeerNamespace& peer, const char* name) {
  XP::CMacAddress mac;
  peer.RunThread([&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::snprintf(r.ifr_name, IFNAMSIZ, "%s", name);
    if (::ioctl(fd, SIOCGIFHWADDR, &r) == 0) {
      uint64_t v = 0;
      // The first octet ends up highest: 02:00:00:00:00:99 becomes 0x020000000099. Without the
      // cast to unsigned char, an octet above 0x7F would be sign-extended and overwrite the higher
      // ones.
      for (int i = 0; i < 6; ++i) v = (v << 8) | static_cast<unsigned char>(r.ifr_hwaddr.sa_data[i]);
      mac = XP::CMacAddress(static_cast<unsigned long long>(v));
    }
    ::close(fd);
  });
  return mac;
}

TEST(SourceFilterTest, FiltersReportsAndArpAcrossAVethPair) {
  // Checked before the child starts, since a skip has to be recorded in the process that gtest
  // reports from.
  for (const char* tool : {"ip", "nsenter", "tcpdump"})
    if (!VireoStreamTest::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  VireoStreamTest::TempDir dir;
  std::string capture = dir.Path() + "/peer.pcap";
  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SysEnv::SetSimulated(true);
    ::setenv("KESTREL_SIM_NET", "1", 1);  // eth0 is this namespace's own interface
    PeerNamespace peer;
    // Returned rather than counted as a failure, so that a machine which does not allow namespaces
    // skips the test.
    if (!peer.IsReady() || !peer.AddVethPair("eth0", "peer0")) return SysEnv::Testing::kNetNamespaceRefused;
    Checks check;
    check.Expect(RunCommand({"ip", "addr", "add", "10.1.0.1/24", "dev", "eth0"}) == 0, "unit address");
    check.Expect(peer.Run({"ip", "addr", "add", "10.1.0.2/24", "dev", "peer0"}) == 0, "peer address");
    check.Expect(peer.Run({"ip", "addr", "add", "10.1.0.3/24", "dev", "peer0"}) == 0, "second peer address");
    // -U and --immediate-mode get each packet into the file without buffering, and -Z root keeps
    // tcpdump from changing to a user who may not write to the temporary directory.
    pid_t tcpdump =
        peer.Spawn({"tcpdump", "-i", "peer0", "-Z", "root", "-U", "--immediate-mode", "-n", "-w", capture, "igmp or arp"});
    struct stat st;
    // Waits up to 200 x 20 ms = 4 s for the capture file to appear.
    for (int i = 0; i < 200 && ::stat(capture.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // tcpdump writes the file, then captures

    struct Case {
      const char* name;
      Vireo::IpPayloadReceive::IgmpFilterMode_e mode;
      std::vector<std::string> list;
      std::set<uint16_t> pids;
    } cases[] = {
        {"include .2", Vireo::IpPayloadReceive::IgmpFilterInclude, {"10.1.0.2"}, {2}},
        {"exclude .2", Vireo::IpPayloadReceive::IgmpFilterExclude, {"10.1.0.2"}, {3}},
        {"include nothing", Vireo::IpPayloadReceive::IgmpFilterInclude, {}, {}},
        {"exclude nothing", Vireo::IpPayloadReceive::IgmpFilterExclude, {}, {2, 3}},
    };
    for (const Case& c : cases) {
      // A new input and collector for each case, so that neither a membership nor packets carry
      // over from the one before.
      Vireo::TsInputIpSocket input;
      Collector got;
      input.Subscribe(got.PacketFunctor());
      Vireo::IpPayloadReceive::IpConfig_t config;
      config.nic = "eth0";
      config.destinationIp = XP::CIpAddress(kGroup);
      config.destinationPort = kPort;
      config.igmpFilterMode = c.mode;
      for (const std::string& s : c.list) config.igmpFilterList.push_back(XP::CIpAddress(s));
      check.Expect(input.ConfigureIp(config), std::string(c.name) + ": configured");
      input.Start();
      input.SendIgmpJoin();  // a report afresh, as the receiver's report action asks
      SendFromSources(peer, {"10.1.0.2", "10.1.0.3"}, 20);
      // 200 ms without a packet end the wait, which is also how the case that expects nothing
      // finishes.
      got.WaitQuiet(200, 3000);
      input.Stop();
      std::vector<uint16_t> pids = got.Pids();
      std::set<uint16_t> seen(pids.begin(), pids.end());
      check.Expect(seen == c.pids, std::string(c.name) + ": sources received (" + std::to_string(pids.size()) +
                                       " packets)");
      // 20 datagrams of 7 packets make 140 for each allowed source: 280 when both pass, 0 when
      // none does. The PID set alone would not show a partial loss.
      check.Expect(pids.size() == c.pids.size() * 140, std::string(c.name) + ": every packet of the allowed ones");
      // In the case that includes nothing, silence would look right even if the kernel had refused
      // the filter; the error counter tells the two apart.
      check.Expect(input.GetCounters().membershipErrors == 0, std::string(c.name) + ": the kernel took the filter");
    }

    // As many sources as the kernel takes per socket: all joined.
    {
      Vireo::TsInputIpSocket input;
      Vireo::IpPayloadReceive::IpConfig_t config;
      config.nic = "eth0";
      config.destinationIp = XP::CIpAddress("239.7.7.8");
      config.destinationPort = kPort;
      config.igmpFilterMode = Vireo::IpPayloadReceive::IgmpFilterInclude;
      for (unsigned int i = 0; i < 10; ++i) config.igmpFilterList.push_back(XP::CIpAddress(10, 1, 0, 100 + i));
      check.Expect(input.ConfigureIp(config), "10 sources configured");
      input.Start();
      check.Expect(input.IsJoined() && input.GetCounters().membershipErrors == 0, "10 sources joined");
      input.Stop();
      // One source more than the limit, and it is the configuration that must fail, before any
      // join is tried.
      config.igmpFilterList.push_back(XP::CIpAddress("10.1.0.120"));
      check.Expect(!input.ConfigureIp(config), "11 sources refused");
    }

    // ARP: the peer's MAC, and nothing for a silent address, each within the bound.
    XP::CMacAddress peerMac = PeerMac(peer, "peer0");
    auto t0 = std::chrono::steady_clock::now();
    XP::CMacAddress found = Vireo::ArpMacAddressFromIpAddress(XP::CIpAddress("10.1.0.2"), "eth0");
    auto t1 = std::chrono::steady_clock::now();
    // An address inside the subnet that nobody holds: the request gets no answer, so the look-up
    // has to end by its own time limit.
    XP::CMacAddress silent = Vireo::ArpMacAddressFromIpAddress(XP::CIpAddress("10.1.0.99"), "eth0");
    auto t2 = std::chrono::steady_clock::now();
    check.Expect(peerMac.IsValid() && found == peerMac, "the peer's MAC by ARP: " + found.ToString(true) + " vs " +
                                                            peerMac.ToString(true));
    check.Expect(!silent.IsValid(), "a silent address gives zero");
    check.Expect(t1 - t0 < std::chrono::milliseconds(1500) && t2 - t1 < std::chrono::milliseconds(1500),
                 "each look-up returns within the bound");
    check.Expect(Vireo::SendGratuitousArp(XP::CIpAddress("10.1.0.1"), "eth0", XP::CMacAddress("02:00:00:00:00:01")),
                 "gratuitous ARP sent");
    ::setenv("KESTREL_SIM_NET", "0", 1);
    // The same calls that worked above must now fail, so the variable has to take effect at each
    // call rather than once at the start.
    check.Expect(!Vireo::SendGratuitousArp(XP::CIpAddress("10.1.0.1"), "eth0", XP::CMacAddress("02:00:00:00:00:01")),
                 "no raw frames on loopback");
    check.Expect(!Vireo::ArpMacAddressFromIpAddress(XP::CIpAddress("10.1.0.2"), "eth0").IsValid(),
                 "no ARP on loopback");

    // Gives the last frames time to reach the capture before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A pid of 0 or -1 would make kill signal the whole process group or every process it may
    // reach.
    if (tcpdump > 0) {
      ::kill(tcpdump, SIGINT);
      // Waiting for the exit makes sure that tcpdump has closed the file before it is read back.
      int status;
      ::waitpid(tcpdump, &status, 0);
    }
    // The checks below look for source lists within the reports, which tcpdump prints at this
    // level of detail.
    std::string text = VireoStreamTest::RunAndRead({"tcpdump", "-r", capture, "-n", "-vv"});
    check.Expect(text.find("igmp v3 report") != std::string::npos, "IGMPv3 reports on the peer");
    check.Expect(text.find(std::string("gaddr ") + kGroup) != std::string::npos, "reports name the group");
    // Joining with a list of included sources is reported as an IGMPv3 record that allows them.
    check.Expect(text.find("10.1.0.2") != std::string::npos && text.find("allow { 10.1.0.2 }") != std::string::npos,
                 "the include join allows the listed source");
    // Sender and target address are the same, which marks an ARP request as gratuitous.
    check.Expect(text.find("who-has 10.1.0.1 tell 10.1.0.1") != std::string::npos, "the gratuitous ARP");
    if (check.failures) std::fprintf(stderr, "%s\n", text.c_str());
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(0, rc);
}

// The neighbour table as a unit that sends only raw frames leaves it: an entry that nothing
// has confirmed lately (stale). A receiver replaced at the same address is found with its own
// MAC, one that is gone gives zero, each within the bound.
TEST(SourceFilterTest, AnUnconfirmedNeighbourCountsOnlyWhenItAnswersNow) {
  if (!VireoStreamTest::HaveProgram("ip") || !VireoStreamTest::HaveProgram("nsenter")) GTEST_SKIP() << "no ip or nsenter";
  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SysEnv::SetSimulated(true);
    ::setenv("KESTREL_SIM_NET", "1", 1);
    PeerNamespace peer;
    if (!peer.IsReady() || !peer.AddVethPair("eth0", "peer0")) return SysEnv::Testing::kNetNamespaceRefused;
    Checks check;
    check.Expect(RunCommand({"ip", "addr", "add", "10.1.0.1/24", "dev", "eth0"}) == 0, "unit address");
    check.Expect(peer.Run({"ip", "addr", "add", "10.1.0.2/24", "dev", "peer0"}) == 0, "peer address");
    const XP::CMacAddress peerMac = PeerMac(peer, "peer0");
    // Plants a table entry that holds a MAC but counts as unconfirmed. The kernel would still send
    // to it, so a look-up that merely read the table would return it.
    auto stale = [&](const char* mac) {
      return RunCommand({"ip", "neigh", "replace", "10.1.0.2", "dev", "eth0", "lladdr", mac, "nud", "stale"}) == 0;
    };
    // Times every look-up, so the bound is checked both when an answer comes and when none does.
    auto lookUp = [&](const char* what) {
      const auto t0 = std::chrono::steady_clock::now();
      const XP::CMacAddress mac = Vireo::ArpMacAddressFromIpAddress(XP::CIpAddress("10.1.0.2"), "eth0");
      check.Expect(std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(1500),
                   std::string(what) + ": within the bound");
      return mac;
    };
    check.Expect(stale("02:00:00:00:00:99"), "a stale entry of a receiver since replaced");
    const XP::CMacAddress replaced = lookUp("replaced");
    // The planted MAC ends in 99, so the peer's own MAC can only have come from a fresh answer.
    check.Expect(replaced == peerMac, "the new receiver's MAC: " + replaced.ToString(true) + " vs " +
                                          peerMac.ToString(true));
    // Without its address the peer no longer answers ARP, while the interface and the link stay
    // up.
    check.Expect(peer.Run({"ip", "addr", "flush", "dev", "peer0"}) == 0, "the receiver goes");
    // This time the entry holds the peer's true MAC and must still be refused: a correct entry is
    // no proof that anyone is there.
    check.Expect(stale(peerMac.ToString(true).c_str()), "its entry left stale");
    const XP::CMacAddress gone = lookUp("gone");
    check.Expect(!gone.IsValid(), "a receiver that is gone gives zero, not " + gone.ToString(true));
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(0, rc);
}

}  // namespace
