// Framing of the client protocol (see CFrameIo.h).
#include "talon/CFrameIo.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

namespace Talon {

namespace {

// Waits until fd is readable; false on timeout or error.
CFrameIo::Status WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n > 0) return CFrameIo::Status::Ok;
    if (n == 0) return CFrameIo::Status::Timeout;
    if (errno != EINTR) return CFrameIo::Status::Error;
  }
}

CFrameIo::Status ReadExact(int fd, char* out, size_t n, int timeoutMs) {
  // Without a time limit a blocking socket is simply read; with one, the data is taken
  // when it is there and waited for only when it is not: no poll before every read.
  const int flags = timeoutMs < 0 ? 0 : MSG_DONTWAIT;
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out + got, n - got, flags);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return CFrameIo::Status::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      CFrameIo::Status w = WaitReadable(fd, timeoutMs);
      if (w != CFrameIo::Status::Ok) return w;
      continue;
    }
    return errno == ECONNRESET ? CFrameIo::Status::Closed : CFrameIo::Status::Error;
  }
  return CFrameIo::Status::Ok;
}

}  // namespace

bool CFrameIo::Write(int fd, const std::string& body) {
  if (body.size() > 0xFFFFFFFFu) return false;
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string frame;
  frame.reserve(4 + body.size());
  frame.push_back(static_cast<char>(n >> 24));
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame += body;
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t w = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(w);
  }
  return true;
}

CFrameIo::Status CFrameIo::Read(int fd, std::string& body, size_t maxSize, int timeoutMs) {
  unsigned char head[4];
  Status s = ReadExact(fd, reinterpret_cast<char*>(head), sizeof head, timeoutMs);
  if (s != Status::Ok) return s;
  size_t n = (size_t(head[0]) << 24) | (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | head[3];
  if (n > maxSize) return Status::TooLarge;
  body.resize(n);
  if (n == 0) return Status::Ok;
  s = ReadExact(fd, &body[0], n, timeoutMs);
  // A time-out inside a frame loses the stream's framing: the caller closes the socket.
  return s;
}

const char* CFrameIo::StatusText(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Closed: return "connection closed";
    case Status::TooLarge: return "frame too large";
    case Status::Timeout: return "time limit reached";
    case Status::Error: return "socket error";
  }
  return "?";
}

}  // namespace Talon
