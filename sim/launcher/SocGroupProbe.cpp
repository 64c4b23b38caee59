// The probe at the A/V SoC's group (see SocGroupProbe.h).
#include "SocGroupProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace Launcher {

bool SocGroupProbe::Start(const std::string& group, unsigned port, const std::string& interfaceAddress,
                          std::string& error, const InNamespace_t& inNamespace) {
  Stop();
  // Both addresses are parsed before a socket exists, so a bad one returns with nothing to clean
  // up.
  in_addr groupAddress, via;
  if (::inet_pton(AF_INET, group.c_str(), &groupAddress) != 1 || ::inet_pton(AF_INET, interfaceAddress.c_str(), &via) != 1) {
    error = "bad group or interface address";
    return false;
  }
  // Only the creation has to run in the other namespace: a Linux socket stays in the namespace it
  // was made in, so the bind and the join below act there too.
  if (inNamespace)
    inNamespace([this] { m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  else
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The option must be set before bind, or the port could not be shared with another receiver of
  // the group.
  const int on = 1;
  ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at;
  std::memset(&at, 0, sizeof at);
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  // Binding to the group's address rather than to any address keeps out datagrams sent to the same
  // port at other destinations.
  at.sin_addr = groupAddress;
  ip_mreq join;
  join.imr_multiaddr = groupAddress;
  join.imr_interface = via;
  if (m_Socket < 0 || ::bind(m_Socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
    // The error text is built before Stop, whose close could change errno.
    error = std::string("cannot join the SoC's group: ") + std::strerror(errno);
    Stop();
    return false;
  }
  // Stop leaves the flag set, so it is cleared before the thread starts; otherwise Loop would
  // return at once.
  m_Stop = false;
  m_Thread = std::thread(&SocGroupProbe::Loop, this);
  return true;
}

void SocGroupProbe::Stop() {
  m_Stop = true;
  // The thread is joined before the socket is closed, so Loop never polls a closed or reused
  // descriptor.
  if (m_Thread.joinable()) m_Thread.join();
  if (m_Socket >= 0) ::close(m_Socket);
  m_Socket = -1;
}

void SocGroupProbe::Loop() {
  uint8_t buffer[2048];
  auto second = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!m_Stop) {
    pollfd fd = {m_Socket, POLLIN, 0};
    // The 100 ms limit lets the loop notice m_Stop and turn over the second's figures even when
    // nothing arrives.
    if (::poll(&fd, 1, 100) > 0) {
      const ssize_t n = ::recv(m_Socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_Lock);
        // The default time point means no datagram has come yet, so the first one measures no gap.
        if (m_LastArrival != std::chrono::steady_clock::time_point()) {
          const uint64_t gap = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(now - m_LastArrival).count());
          if (gap > m_LongestGapMs) m_LongestGapMs = gap;
        }
        m_LastArrival = now;
        m_Bytes += static_cast<uint64_t>(n);
        // Whole 188-byte packets only: a datagram of 1316 bytes gives seven, and a shorter rest is
        // ignored.
        for (ssize_t p = 0; p + 188 <= n; p += 188) {
          if (buffer[p] != 0x47) continue;
          // The PID is 13 bits, the low five of the second byte and all of the third: 0x41 0x00
          // gives 0x0100. It is never negative, so a m_KeepPid of -1 matches nothing.
          const unsigned pid = ((buffer[p + 1] & 0x1Fu) << 8) | buffer[p + 2];
          m_Pids.insert(pid);
          if (static_cast<int>(pid) == m_KeepPid) m_Kept.insert(m_Kept.end(), buffer + p, buffer + p + 188);
          m_Packets.fetch_add(1);
        }
      }
    }
    if (std::chrono::steady_clock::now() >= second) {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_LastBytes = m_Bytes;
      m_LastPids.swap(m_Pids);
      m_Bytes = 0;
      m_Pids.clear();
      // Adding to the old deadline rather than to the current time keeps the seconds from
      // drifting.
      second += std::chrono::seconds(1);
    }
  }
}

void SocGroupProbe::Keep(int pid) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_KeepPid = pid;
  m_Kept.clear();
}

std::vector<uint8_t> SocGroupProbe::TakeKept() {
  std::lock_guard<std::mutex> lock(m_Lock);
  std::vector<uint8_t> kept;
  kept.swap(m_Kept);
  return kept;
}

uint64_t SocGroupProbe::TakeLongestGapMs() {
  std::lock_guard<std::mutex> lock(m_Lock);
  const uint64_t gap = m_LongestGapMs;
  // m_LastArrival stays, so a silence already under way is counted in full by the next datagram.
  m_LongestGapMs = 0;
  return gap;
}

std::string SocGroupProbe::Summary() {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_LastBytes == 0) return "nothing";
  std::string text = std::to_string(m_LastBytes * 8 / 1000) + " kbit/s, PIDs";
  // A blank, "0x", four digits and the terminating zero fill the eight bytes exactly.
  char pid[8];
  for (unsigned p : m_LastPids) {
    std::snprintf(pid, sizeof pid, " 0x%04X", p);
    text += pid;
  }
  return text;
}

}  // namespace Launcher
