// A socket address as the socket calls take it.
#pragma once

#include <sys/socket.h>

namespace XP {

class ISocketAddress {
 public:
  virtual ~ISocketAddress() {}
  virtual const sockaddr* GetSockAddr() const = 0;
  virtual sockaddr* GetSockAddr() = 0;
  virtual socklen_t GetSockAddrLength() const = 0;
};

}  // namespace XP
