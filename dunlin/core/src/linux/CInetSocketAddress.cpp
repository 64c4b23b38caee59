// IPv4 socket address.
#include "CInetSocketAddress.h"

#include <arpa/inet.h>

namespace XP {

CInetSocketAddress::CInetSocketAddress(const CIpAddress& ip, unsigned short port) {
  Get().sin_family = AF_INET;
  Get().sin_port = htons(port);
  Get().sin_addr.s_addr = htonl(ip.GetIpInt());
}

CIpAddress CInetSocketAddress::GetIpAddress() const { return CIpAddress(ntohl(Get().sin_addr.s_addr)); }

unsigned short CInetSocketAddress::GetPort() const { return ntohs(Get().sin_port); }

}  // namespace XP
