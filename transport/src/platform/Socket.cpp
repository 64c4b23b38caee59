/*
 * Wraps the datagram socket calls and gathers them in one table, through which a session reaches
 * the system. SockRecv and SockSendto go through loops that repeat on EINTR and EAGAIN, while
 * SockRecvfrom makes a single call and leaves both errors to its caller. SockBind builds its
 * address with MakeSockAddr and gives up before the system call when that fails. No descriptor is
 * remembered between calls.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace zltp {

int SockCreate(int family)
{
    return ::socket(family == 1 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// The table's close entry returns nothing, so the result of SockClose is dropped here.
void SockCloseOp(int fd)
{
    SockClose(fd);
}

int SockClose(int fd)
{
    return ::close(fd);
}

int SockRecv(int fd, void* buffer, int length, int flags)
{
    return RecvRetry(fd, buffer, length, flags);
}

int SockRecvfrom(int fd, void* buffer, int length, int flags, struct sockaddr* address,
                 socklen_t* addressLength)
{
    // Converted to size_t, a negative length would become a huge count, so it is read as zero.
    if (length < 0)
        length = 0;
    return static_cast<int>(
        ::recvfrom(fd, buffer, static_cast<size_t>(length), flags, address, addressLength));
}

int SockSendto(int fd, const void* buffer, int length, const struct sockaddr* address,
               socklen_t addressLength)
{
    return SendtoRetry(fd, buffer, length, address, addressLength);
}

int SockBindDevice(int fd, const char* interfaceName)
{
    // The zeroed buffer and the limit of IFNAMSIZ - 1 characters keep the name terminated; a
    // longer one is cut. "eth0" is passed with length 5, a null name as a lone terminator.
    char name[IFNAMSIZ];
    std::memset(name, 0, sizeof name);
    if (interfaceName)
        std::strncpy(name, interfaceName, sizeof name - 1);
    return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name,
                        static_cast<socklen_t>(std::strlen(name) + 1));
}

int SockBind(int fd, const char* interfaceName, const char* address, uint16_t port, int family)
{
    struct sockaddr_storage storage;
    if (MakeSockAddr(family == 1 ? 1 : 0, address ? address : "", port, &storage) != 0)
        return -1;
    socklen_t length = sizeof(struct sockaddr_in);
    if (family == 1) {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
        // A link-local IPv6 address needs an interface to be complete. if_nametoindex gives 0,
        // meaning no scope, for an unknown name.
        if (interfaceName && interfaceName[0])
            in6->sin6_scope_id = ::if_nametoindex(interfaceName);
        length = sizeof(struct sockaddr_in6);
    }
    return ::bind(fd, reinterpret_cast<struct sockaddr*>(&storage), length);
}

int SockUseSelect(int)
{
    return 1;
}

int SendtoRetry(int fd, const void* buffer, int length, const struct sockaddr* address,
                socklen_t addressLength)
{
    return SendtoRetryVia(::sendto, fd, buffer, length, address, addressLength);
}

int SendtoRetryVia(SystemSendto send, int fd, const void* buffer, int length,
                   const struct sockaddr* address, socklen_t addressLength)
{
    if (length < 0)
        length = 0;
    for (;;) {
        ssize_t sent = send(fd, buffer, static_cast<size_t>(length), 0, address, addressLength);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (IsRetryable())
            continue;
        // perror may change errno, so the send's own error is put back for the caller.
        int error = errno;
        std::perror("SockSendto error :");
        errno = error;
        return static_cast<int>(sent);
    }
}

int RecvRetry(int fd, void* buffer, int length, int flags)
{
    if (length < 0)
        length = 0;
    for (;;) {
        ssize_t received = ::recv(fd, buffer, static_cast<size_t>(length), flags);
        if (received >= 0 || !IsRetryable())
            return static_cast<int>(received);
    }
}

int MakeSockAddr(int family, const char* address, uint16_t port, struct sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    if (family == 0) {
        auto* in = reinterpret_cast<struct sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // inet_addr already returns network order, so unlike the port the address is not
        // converted.
        in->sin_addr.s_addr = ::inet_addr(address);
        return 0;
    }
    if (family == 1) {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        // A text that does not parse must not leave "::" (the any-address) behind.
        if (::inet_pton(AF_INET6, address, &in6->sin6_addr) != 1)
            return -1;
        return 0;
    }
    return -1;
}

bool IsEintr()
{
    return errno == EINTR;
}

// Must be asked straight after the failed call, before anything else can overwrite errno.
bool IsRetryable()
{
    return errno == EINTR || errno == EAGAIN;
}

const SocketOps& DefaultSocketOps()
{
    // The entries stand in the field order of SocketOps. The table is built once, on first use,
    // and lives until the program ends.
    static const SocketOps ops = {
        SockCreate, SockCloseOp, SockRecv, SockRecvfrom, SockSendto,
        nullptr,    nullptr,     SockBindDevice, SockBind, SockUseSelect,
    };
    return ops;
}

} // namespace zltp
