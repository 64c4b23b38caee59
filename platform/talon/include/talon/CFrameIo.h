// Framing of the framework's client protocol on a local stream socket.
//
// A frame is a 4-byte big-endian length followed by that many bytes of JSON text. A
// reader refuses a length above its limit without reading the body (the connection can
// then only be closed). Stateless; the functions may run on any thread, one reader and
// one writer per socket at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Talon {

class CFrameIo {
 public:
  // Largest request a server accepts, and largest answer a client accepts.
  static constexpr size_t kMaxRequest = 1u << 20;
  static constexpr size_t kMaxAnswer = 64u << 20;

  enum class Status { Ok, Closed, TooLarge, Timeout, Error };

  // Writes one frame; false when the peer is gone or the socket fails. Never raises SIGPIPE.
  static bool Write(int fd, const std::string& body);

  // Reads one frame into body. timeoutMs < 0 waits for ever; the time limit applies to the
  // start of a frame and to each later pause inside it. Closed: the peer closed before or
  // in the middle of a frame.
  static Status Read(int fd, std::string& body, size_t maxSize, int timeoutMs);

  static const char* StatusText(Status status);
};

}  // namespace Talon
