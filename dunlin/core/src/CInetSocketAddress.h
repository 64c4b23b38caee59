// IPv4 socket address: family AF_INET, address and port in network byte order.
#pragma once

#include <netinet/in.h>

#include "CIpAddress.h"
#include "CSocketAddressBase.h"

namespace XP {

class CInetSocketAddress : public CSocketAddressBase<sockaddr_in> {
 public:
  CInetSocketAddress(const CIpAddress& ip, unsigned short port);

  CIpAddress GetIpAddress() const;
  unsigned short GetPort() const;  // host order
};

}  // namespace XP
