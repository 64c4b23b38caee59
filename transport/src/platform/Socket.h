// The default socket operations of a session (the SocketOps table) and address helpers.
// They pass the system's results through; only SendtoRetry prints, and only after an error
// that a retry cannot cure. Called from a session's send, receive and controlling threads.
#pragma once

#include "zltp/zltpv3.h"

#include <sys/socket.h>
#include <sys/types.h>

namespace zltp {

int SockCreate(int family);
void SockCloseOp(int fd);
int SockClose(int fd);
int SockRecv(int fd, void* buffer, int length, int flags);
int SockRecvfrom(int fd, void* buffer, int length, int flags, struct sockaddr* address,
                 socklen_t* addressLength);
int SockSendto(int fd, const void* buffer, int length, const struct sockaddr* address,
               socklen_t addressLength);
int SockBindDevice(int fd, const char* interfaceName);
int SockBind(int fd, const char* interfaceName, const char* address, uint16_t port, int family);
int SockUseSelect(int fd);

// sendto, repeated while it fails with EINTR or EAGAIN; other errors are printed (perror)
// and returned.
int SendtoRetry(int fd, const void* buffer, int length, const struct sockaddr* address,
                socklen_t addressLength);
// The same over another system call of sendto's form (a test's stand-in for the system).
using SystemSendto = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
int SendtoRetryVia(SystemSendto send, int fd, const void* buffer, int length,
                   const struct sockaddr* address, socklen_t addressLength);
// recv, repeated while it fails with EINTR or EAGAIN.
int RecvRetry(int fd, void* buffer, int length, int flags);

// Family 0: IPv4 text, 1: IPv6 text, into a socket address with the port in network order.
// 0, or -1 for another family or an IPv6 text that does not parse.
int MakeSockAddr(int family, const char* address, uint16_t port, struct sockaddr_storage* out);

bool IsEintr();
bool IsRetryable();

// The table a new session starts with.
const SocketOps& DefaultSocketOps();

} // namespace zltp
