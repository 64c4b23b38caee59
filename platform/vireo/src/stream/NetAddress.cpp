// Ethernet address helpers (see NetAddress.h).
#include "vireo/NetAddress.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>

#include <log4cpp/Category.hh>

#include "Time.h"
#include "sysenv/SysPath.h"
#include "vireo/NetAdapter.h"

namespace Vireo {

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("vireo.NetAddress"); }

// A file descriptor closed on every path out.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

XP::CMacAddress MacFromBytes(const unsigned char* b) {
  uint64_t v = 0;
  for (unsigned int i = 0; i < 6; ++i) v = (v << 8) | b[i];
  return XP::CMacAddress(static_cast<unsigned long long>(v));
}

// Found: the kernel confirmed the address lately (or it is fixed). Unconfirmed: an address
// is known but nothing has answered for it lately (stale, delay, probe), which is what an
// entry stays in when only raw frames go out to a receiver that is gone or replaced.
enum NeighbourAnswer_e {
  kNeighbourUnknown,
  kNeighbourPending,
  kNeighbourFound,
  kNeighbourUnconfirmed,
  kNeighbourFailed
};

// Looks the address up in the kernel's neighbour table of interface index.
NeighbourAnswer_e QueryNeighbour(int fd, unsigned int index, uint32_t address, XP::CMacAddress& mac) {
  struct {
    nlmsghdr header;
    ndmsg body;
  } request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  request.header.nlmsg_type = RTM_GETNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body.ndm_family = AF_INET;
  request.body.ndm_ifindex = static_cast<int>(index);
  if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) return kNeighbourUnknown;

  NeighbourAnswer_e answer = kNeighbourUnknown;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return answer;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned int>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return answer;
      if (h->nlmsg_type != RTM_NEWNEIGH) continue;
      ndmsg* nd = static_cast<ndmsg*>(NLMSG_DATA(h));
      if (nd->ndm_ifindex != static_cast<int>(index)) continue;
      bool match = false;
      const unsigned char* lladdr = nullptr;
      int length = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
      for (rtattr* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4)
          match = std::memcmp(RTA_DATA(a), &address, 4) == 0;
        else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6)
          lladdr = static_cast<const unsigned char*>(RTA_DATA(a));
      }
      if (!match) continue;
      if ((nd->ndm_state & (NUD_FAILED | NUD_INCOMPLETE)) || lladdr == nullptr) {
        answer = (nd->ndm_state & NUD_FAILED) ? kNeighbourFailed : kNeighbourPending;
      } else if (nd->ndm_state & (NUD_REACHABLE | NUD_PERMANENT | NUD_NOARP)) {
        mac = MacFromBytes(lladdr);
        answer = kNeighbourFound;
      } else {
        answer = kNeighbourUnconfirmed;
      }
    }
  }
}

// One empty datagram to the discard port, out of the given interface: the kernel resolves
// the neighbour to send it.
void Provoke(unsigned int index, uint32_t address) {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = address;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  std::memset(control, 0, sizeof control);
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(index);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  ::sendmsg(s.fd, &msg, MSG_DONTWAIT);
}

// Broadcasts an ARP request (sender sha/spa, asking for tpa, addresses in network order)
// on the packet socket, out of interface index.
bool SendArpRequest(int fd, unsigned int index, const unsigned char* sha, uint32_t spa, uint32_t tpa) {
  ether_arp arp{};
  arp.arp_hrd = htons(ARPHRD_ETHER);
  arp.arp_pro = htons(ETHERTYPE_IP);
  arp.arp_hln = 6;
  arp.arp_pln = 4;
  arp.arp_op = htons(ARPOP_REQUEST);
  std::memcpy(arp.arp_sha, sha, 6);
  std::memcpy(arp.arp_spa, &spa, 4);
  std::memcpy(arp.arp_tpa, &tpa, 4);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = static_cast<int>(index);
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xFF, 6);
  return ::sendto(fd, &arp, sizeof arp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof arp;
}

// An ARP request packet socket on the interface: asks who has the address and reads the
// answers, so that an unconfirmed entry is confirmed (or not) at once rather than after the
// kernel's own delay before it probes (5 s by default).
class ArpProbe {
 public:
  ArpProbe(unsigned int index, const std::string& interface, uint32_t target)
      : m_Socket(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP))), m_Index(index), m_Target(target) {
    if (m_Socket.fd < 0) return;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ARP);
    local.sll_ifindex = static_cast<int>(index);
    if (::bind(m_Socket.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    ifreq r{};
    std::snprintf(r.ifr_name, IFNAMSIZ, "%s", interface.c_str());
    if (::ioctl(m_Socket.fd, SIOCGIFHWADDR, &r) != 0) return;
    std::memcpy(m_OwnMac, r.ifr_hwaddr.sa_data, 6);
    // Without an address of our own the request is an ARP probe (sender 0.0.0.0).
    Fd inet(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (inet.fd >= 0 && ::ioctl(inet.fd, SIOCGIFADDR, &r) == 0)
      m_OwnIp = reinterpret_cast<const sockaddr_in*>(&r.ifr_addr)->sin_addr.s_addr;
    m_Ready = true;
  }
  bool IsReady() const { return m_Ready; }

  bool Send() { return SendArpRequest(m_Socket.fd, m_Index, m_OwnMac, m_OwnIp, m_Target); }

  // Waits up to ms for a reply from the target; true with its MAC.
  bool Answer(int ms, XP::CMacAddress& mac) {
    pollfd p{m_Socket.fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    ether_arp arp;
    for (;;) {
      ssize_t n = ::recv(m_Socket.fd, &arp, sizeof arp, MSG_DONTWAIT);
      if (n < 0) return false;
      if (n < static_cast<ssize_t>(sizeof arp) || arp.arp_op != htons(ARPOP_REPLY) || arp.arp_hln != 6 ||
          arp.arp_pln != 4 || std::memcmp(arp.arp_spa, &m_Target, 4) != 0)
        continue;
      mac = MacFromBytes(arp.arp_sha);
      return true;
    }
  }

 private:
  Fd m_Socket;
  unsigned int m_Index;
  uint32_t m_Target;
  unsigned char m_OwnMac[6] = {0, 0, 0, 0, 0, 0};
  uint32_t m_OwnIp = 0;
  bool m_Ready = false;
};

// Asks the kernel to use the entry (NTF_USE): the fall-back confirmation without the right
// to a packet socket; the kernel probes after its own delay.
void UseNeighbour(int fd, unsigned int index, uint32_t address) {
  struct {
    nlmsghdr header;
    ndmsg body;
    rtattr dstHeader;
    uint32_t dst;
  } request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_NEWNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_REPLACE;
  request.body.ndm_family = AF_INET;
  request.body.ndm_ifindex = static_cast<int>(index);
  request.body.ndm_flags = NTF_USE;
  request.dstHeader.rta_type = NDA_DST;
  request.dstHeader.rta_len = RTA_LENGTH(4);
  request.dst = address;
  ::send(fd, &request, sizeof request, 0);
}

}  // namespace

XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& address) {
  if (!address.IsMulticast()) return XP::CMacAddress();
  uint64_t low = address.GetIpInt() & 0x7FFFFFu;
  return XP::CMacAddress(static_cast<unsigned long long>(0x01005E000000ull | low));
}

XP::CMacAddress GetNicMacAddress(const std::string& name) {
  if (!NetAdapter::IsValidName(name)) return XP::CMacAddress();
  std::ifstream file(SysEnv::Path("/sys/class/net/" + name + "/address"));
  std::string text;
  XP::CMacAddress mac;
  if (file && std::getline(file, text) && !mac.Set(text))
    Log().warn("GetNicMacAddress(): %s has no readable address", name.c_str());
  return mac;
}

XP::CMacAddress ArpMacAddressFromIpAddress(const XP::CIpAddress& address, const std::string& name) {
  XP::CMacAddress mac;
  std::string interface = NetAdapter::ResolveRaw(name);
  if (interface.empty() || address.GetIpInt() == 0 || !address.IsUnicast()) return mac;
  unsigned int index = if_nametoindex(interface.c_str());
  if (index == 0) return mac;
  Fd nl(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (nl.fd < 0) return mac;
  uint32_t target = htonl(address.GetIpInt());

  const uint64_t deadline = XP::Time::GetTicks1M() + 900000;
  bool provoked = false;
  bool used = false;
  std::unique_ptr<ArpProbe> probe;
  for (;;) {
    NeighbourAnswer_e answer = QueryNeighbour(nl.fd, index, target, mac);
    if (answer == kNeighbourFound) return mac;
    if (answer == kNeighbourUnconfirmed) {
      // Only an answer given now counts: the entry's address may be of a receiver that is
      // gone, or that another device at the same address has replaced.
      if (!probe) {
        probe.reset(new ArpProbe(index, interface, target));
        if (probe->IsReady()) probe->Send();
      }
      if (!probe->IsReady() && !used) {
        UseNeighbour(nl.fd, index, target);
        used = true;
      }
    } else if (!provoked || answer == kNeighbourUnknown || answer == kNeighbourFailed) {
      Provoke(index, target);
      provoked = true;
    }
    const uint64_t now = XP::Time::GetTicks1M();
    if (now >= deadline) return XP::CMacAddress();
    const int waitMs = static_cast<int>(std::min<uint64_t>(50, (deadline - now) / 1000 + 1));
    if (probe && probe->IsReady()) {
      if (probe->Answer(waitMs, mac)) return mac;
    } else {
      timespec pause{0, waitMs * 1000L * 1000L};
      nanosleep(&pause, nullptr);
    }
  }
}

bool SendGratuitousArp(const XP::CIpAddress& address, const std::string& name, const XP::CMacAddress& mac) {
  std::string why;
  std::string interface = NetAdapter::ResolveRaw(name, &why);
  if (interface.empty()) {
    Log().warn("SendGratuitousArp(): %s", why.c_str());
    return false;
  }
  unsigned int index = if_nametoindex(interface.c_str());
  if (index == 0) return false;
  Fd s(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (s.fd < 0) {
    Log().warn("SendGratuitousArp(): no packet socket: %s", std::strerror(errno));
    return false;
  }
  unsigned char sha[6];
  for (unsigned int i = 0; i < 6; ++i) sha[i] = mac[i];
  const uint32_t ip = htonl(address.GetIpInt());
  return SendArpRequest(s.fd, index, sha, ip, ip);
}

}  // namespace Vireo
