// The on-air output to a local datagram socket.
#include "siminput/OnAirOutput.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SimInput {

// Sends packet runs as datagrams without blocking and owns the sockets used for that. SendRuns
// turns each run into one datagram for a single destination and submits up to 64 per system call:
// 100 runs go as 64 and then 36, and if only 40 of the first 64 are accepted, the next call starts
// again at run 40. Both counters count datagrams, not packets. LocalDatagramOutput feeds it a
// filesystem socket address, while OpenUdpSender only prepares a socket whose caller supplies the
// address and closes it.
void SendRuns(int fd, const sockaddr* to, unsigned toLength, const PacketRun* runs, size_t count,
              std::atomic<uint64_t>& sent, std::atomic<uint64_t>& dropped) {
  constexpr size_t kBatch = 64;
  iovec vectors[kBatch];
  mmsghdr messages[kBatch];
  size_t done = 0;
  while (done < count) {
    const size_t n = count - done < kBatch ? count - done : kBatch;
    for (size_t i = 0; i < n; ++i) {
      vectors[i].iov_base = const_cast<uint8_t*>(runs[done + i].packets);
      vectors[i].iov_len = runs[done + i].count * kPacketSize;
      std::memset(&messages[i], 0, sizeof messages[i]);
      messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to);
      messages[i].msg_hdr.msg_namelen = toLength;
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int accepted = ::sendmmsg(fd, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
    if (accepted <= 0) {
      // Nobody listens, or the listener is behind: the rest of the batch is lost, as on a wire.
      dropped += count - done;
      return;
    }
    sent += static_cast<uint64_t>(accepted);
    done += static_cast<size_t>(accepted);
  }
}

// The interface address is in network byte order, as it goes straight into s_addr. Returns -1 if
// no socket can be made; otherwise the caller owns the descriptor.
int OpenUdpSender(uint32_t interfaceAddress) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  in_addr via;
  via.s_addr = interfaceAddress;
  // A TTL of 1 keeps multicast on the local network, and loop lets receivers on this same host get
  // it too.
  const unsigned char ttl = 1, loop = 1;
  const int buffer = 4 << 20;
  ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
  ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  return s;
}

LocalDatagramOutput::LocalDatagramOutput(const std::string& path) : m_Path(path) {
  sockaddr_un probe;
  // The path must leave room in sun_path for its closing zero; if it does not, no socket is opened
  // and Send does nothing.
  if (path.empty() || path.size() >= sizeof probe.sun_path) return;
  m_Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

LocalDatagramOutput::~LocalDatagramOutput() {
  if (m_Socket >= 0) ::close(m_Socket);
}

// The socket is never connected: each call names the path anew, so a listener may appear, go away
// or come back between calls.
void LocalDatagramOutput::Send(const PacketRun* runs, size_t count) {
  if (m_Socket < 0 || count == 0) return;
  sockaddr_un address;
  // Zeroing first supplies the end of the path string, since the copy below leaves out the
  // terminator.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, m_Path.c_str(), m_Path.size());
  SendRuns(m_Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address, runs, count, m_Sent, m_Dropped);
}

}  // namespace SimInput
