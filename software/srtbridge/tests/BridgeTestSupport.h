// What srtbridge's run tests stand on: programs started by argv (PATH searched) with their
// output in files, a UDP receiver that keeps each datagram with its sender, and the
// comparison of what arrived with what was sent. Tests run these inside a network namespace
// of their own (sysenv/testing/NetNamespace.h).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sysenv/testing/SpawnInRoot.h"

namespace BridgeTest {

// A child program in a process group of its own, its standard output (and error) in files;
// killed with its group and reaped when the object goes.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& out, const std::string& err = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (posix_spawnp(&m_Pid, args[0], &actions, &attributes, args.data(), environ) != 0) m_Pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (m_Pid > 0) {
      ::kill(-m_Pid, SIGKILL);
      int status;
      ::waitpid(m_Pid, &status, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return m_Pid > 0; }
  // Sends signal and waits up to ms: the exit status, -1 when killed or still running.
  int Stop(int signal = SIGTERM, int ms = 5000) {
    if (m_Pid <= 0) return -1;
    ::kill(m_Pid, signal);
    return Wait(ms);
  }
  // Waits up to ms for the program to end by itself.
  int Wait(int ms) {
    const int status = SysEnv::Testing::WaitSpawned(m_Pid, ms);
    m_Pid = -1;
    return status;
  }

 private:
  pid_t m_Pid = -1;
};

struct Datagram_t {
  std::string bytes;
  std::string from;  // "ip:port"
};

// A UDP socket of the calling thread's namespace bound to port, joined to group on the
// interface of address local when group is given.
class UdpReceiver {
 public:
  explicit UdpReceiver(uint16_t port, const char* group = nullptr, const char* local = nullptr) {
    m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int size = 4 << 20;
    ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    if (m_Fd >= 0 && group != nullptr) {
      ip_mreq membership{};
      ::inet_pton(AF_INET, group, &membership.imr_multiaddr);
      ::inet_pton(AF_INET, local ? local : "0.0.0.0", &membership.imr_interface);
      if (::setsockopt(m_Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) Close();
    }
  }
  ~UdpReceiver() { Close(); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool Ok() const { return m_Fd >= 0; }
  // Every datagram until none came for quietMs or totalMs passed.
  std::vector<Datagram_t> ReceiveAll(int quietMs, int totalMs) {
    std::vector<Datagram_t> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    while (m_Fd >= 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{m_Fd, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) {
        if (!all.empty()) break;
        continue;
      }
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(m_Fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      all.push_back({std::string(buffer, static_cast<size_t>(n)), std::string(text) + ":" + std::to_string(ntohs(from.sin_port))});
    }
    return all;
  }

 private:
  void Close() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
  }
  int m_Fd = -1;
};

// True when received is a run of sent that starts at a packet of received's first bytes
// (what was sent before the connection stood is missing) and holds at least minBytes.
inline bool IsSliceOfSent(const std::string& sent, const std::string& received, size_t minBytes, std::string* why) {
  if (received.size() < minBytes || received.size() < 188) {
    *why = "only " + std::to_string(received.size()) + " bytes arrived";
    return false;
  }
  size_t at = sent.find(received.substr(0, 1316 <= received.size() ? 1316 : 188));
  if (at == std::string::npos || at % 188 != 0) {
    *why = "the first bytes that arrived do not start a packet of the sent stream";
    return false;
  }
  if (sent.compare(at, received.size(), received) != 0) {
    size_t differ = 0;
    while (at + differ < sent.size() && differ < received.size() && sent[at + differ] == received[differ]) ++differ;
    *why = "what arrived (" + std::to_string(received.size()) + " bytes) differs from the sent stream (" +
           std::to_string(sent.size()) + " bytes) from its byte " + std::to_string(differ) + ", offset " +
           std::to_string(at) + " in the sent stream";
    return false;
  }
  return true;
}

// True when each datagram's payload (after skip header bytes) stands in sent at a packet
// boundary after the previous one's, and together they hold at least minBytes: a frame the
// raw output dropped for lateness on a loaded machine leaves a gap, never a changed byte.
inline bool AreOrderedPiecesOfSent(const std::string& sent, const std::vector<Datagram_t>& datagrams, size_t skip,
                                   size_t minBytes, std::string* why) {
  size_t at = 0, total = 0;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const std::string payload = datagrams[i].bytes.substr(skip < datagrams[i].bytes.size() ? skip : 0);
    size_t found = sent.find(payload, at);
    while (found != std::string::npos && found % 188 != 0) found = sent.find(payload, found + 1);
    if (found == std::string::npos) {
      *why = "datagram " + std::to_string(i) + " is no run of the sent stream after the one before it";
      return false;
    }
    at = found + payload.size();
    total += payload.size();
  }
  if (total < minBytes) {
    *why = "only " + std::to_string(total) + " bytes arrived";
    return false;
  }
  return true;
}

// Counts the occurrences of needle in text.
inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace BridgeTest
