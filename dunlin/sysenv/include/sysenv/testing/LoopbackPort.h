// Test support: a TCP or UDP port on 127.0.0.1 that nothing uses (bound once, then
// released; another process may take it before the test does, rarely); 0 when none could
// be had.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SysEnv {
namespace Testing {

namespace Detail {
inline unsigned short FreeLoopbackPortOfType(int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}
}  // namespace Detail

// A TCP port.
inline unsigned short FreeLoopbackPort() { return Detail::FreeLoopbackPortOfType(SOCK_STREAM); }

// A UDP (and so SRT) port.
inline unsigned short FreeUdpPort() { return Detail::FreeLoopbackPortOfType(SOCK_DGRAM); }

}  // namespace Testing
}  // namespace SysEnv
