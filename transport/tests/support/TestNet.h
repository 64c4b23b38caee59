// Test support: what the machine's network offers a test.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zltp {
namespace testing {

// True when a UDP socket can bind the IPv6 loopback address.
inline bool HaveIpv6Loopback()
{
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    struct sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    ::close(fd);
    return ok;
}

} // namespace testing
} // namespace zltp
