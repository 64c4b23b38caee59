// Helpers of the "haivision" plug-in's tests (see SrtTestSupport.h).
#include "SrtTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>


namespace SrtTest {

namespace {

// Port 0 is allowed: a bind to it lets the system choose the port.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

}  // namespace

// Flushes stdio first, so text buffered before the capture goes to the real console and not into
// the file.
ConsoleCapture::ConsoleCapture() {
  std::fflush(nullptr);
  char path[] = "/tmp/srt-console-XXXXXX";
  // The file loses its name at once and lives on through the descriptor, so nothing is left in
  // /tmp however the test ends.
  m_File = ::mkstemp(path);
  ::unlink(path);
  // Duplicates of the real output and error, needed by Take to put them back.
  m_Out = ::dup(1);
  m_Err = ::dup(2);
  ::dup2(m_File, 1);
  ::dup2(m_File, 2);
}

ConsoleCapture::~ConsoleCapture() { Take(); }

// Ends the capture on the first call; m_File is then -1, and later calls, the destructor's among
// them, return the same text.
std::string ConsoleCapture::Take() {
  if (m_File < 0) return m_Text;
  // Must come before the descriptors are put back, or text still buffered would reach the console
  // and be missing from the capture.
  std::fflush(nullptr);
  ::dup2(m_Out, 1);
  ::dup2(m_Err, 2);
  ::close(m_Out);
  ::close(m_Err);
  char buffer[4096];
  // The writes moved the offset these descriptors share, so reading has to start with a seek to 0.
  ssize_t n;
  ::lseek(m_File, 0, SEEK_SET);
  while ((n = ::read(m_File, buffer, sizeof buffer)) > 0) m_Text.append(buffer, static_cast<size_t>(n));
  ::close(m_File);
  m_File = -1;
  return m_Text;
}

std::vector<uint8_t> MakePackets(unsigned int count, uint32_t first) {
  std::vector<uint8_t> out(count * 188);
  for (unsigned int i = 0; i < count; ++i) {
    uint8_t* p = &out[i * 188];
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = 0x10;
    // Written big-endian into bytes 4 to 7, and it also shifts the filler: for n = 258 the bytes
    // are 0, 0, 1, 2 and byte 8 is 10 (266 modulo 256).
    const uint32_t n = first + i;
    p[4] = static_cast<uint8_t>(n >> 24);
    p[5] = static_cast<uint8_t>(n >> 16);
    p[6] = static_cast<uint8_t>(n >> 8);
    p[7] = static_cast<uint8_t>(n);
    for (unsigned int j = 8; j < 188; ++j) p[j] = static_cast<uint8_t>(j + n);
  }
  return out;
}

// The parent returns right after the fork, before the program has started. In the child a failed
// exec ends with status 127, so a missing program shows as a peer that isn't running. argv must
// hold at least the program's name.
Peer::Peer(const std::vector<std::string>& argv, const std::string& stdoutFile) {
  m_Pid = ::fork();
  if (m_Pid != 0) return;
  ::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  if (!stdoutFile.empty()) {
    const int out = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
  } else {
    ::dup2(null, 1);
  }
  ::dup2(null, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

Peer::~Peer() { Kill(); }

// Signals the group, then the process itself, since a child just forked may not have made its
// group yet. Waiting for it avoids a zombie, and -1 turns a second call into a no-op.
void Peer::Kill() {
  if (m_Pid <= 0) return;
  ::kill(-m_Pid, SIGKILL);
  ::kill(m_Pid, SIGKILL);
  ::waitpid(m_Pid, nullptr, 0);
  m_Pid = -1;
}

// waitpid answers 0 while the child runs. The call that finds it ended also reaps it.
bool Peer::Running() { return m_Pid > 0 && ::waitpid(m_Pid, nullptr, WNOHANG) == 0; }

// getsockname reads the port back, since the system picks one when bindPort is 0. Close-on-exec
// keeps the socket out of the peer programs.
UdpSocket::UdpSocket(uint16_t bindPort) {
  m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Loopback(bindPort);
  ::bind(m_Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t length = sizeof sa;
  ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&sa), &length);
  m_Port = ntohs(sa.sin_port);
}

UdpSocket::~UdpSocket() { ::close(m_Fd); }

bool UdpSocket::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in sa = Loopback(port);
  return ::sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
         static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> UdpSocket::Receive(unsigned int ms) {
  // A timeout, an error and an empty datagram look alike to the caller. The buffer is larger than
  // a UDP datagram can be, so nothing is cut.
  pollfd p{m_Fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return {};
  std::vector<uint8_t> buffer(65536);
  const ssize_t n = ::recv(m_Fd, buffer.data(), buffer.size(), 0);
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look: the condition may have come true during the final sleep, and a zero timeout
  // still tests it once.
  return condition();
}

}  // namespace SrtTest
