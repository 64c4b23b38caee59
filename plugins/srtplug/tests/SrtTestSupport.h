// Helpers of the "haivision" plug-in's tests: what reaches the console, transport-stream
// payloads, a UDP sender and receiver on loopback, and peer programs (srt-live-transmit,
// ffmpeg) run by argv in their own process group. Printed lines, free ports and program
// look-up come from the shared kit (sysenv/testing).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SrtTest {

// Keeps what the process writes to its standard output and error (the descriptors, so
// printf, iostreams and libraries alike) while it lives; Take ends the capture early.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  std::string Take();

 private:
  int m_File = -1, m_Out = -1, m_Err = -1;
  std::string m_Text;
};

// count packets of 188 bytes led by 0x47, numbered from first in bytes 4..7.
std::vector<uint8_t> MakePackets(unsigned int count, uint32_t first);

// A child program; killed (SIGKILL to its group) and reaped when the object goes.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv, const std::string& stdoutFile = "");
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  void Kill();
  bool Running();
  pid_t Pid() const { return m_Pid; }

 private:
  pid_t m_Pid = -1;
};

class UdpSocket {
 public:
  explicit UdpSocket(uint16_t bindPort = 0);
  ~UdpSocket();
  bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes);
  // One datagram within ms, else empty.
  std::vector<uint8_t> Receive(unsigned int ms);
  uint16_t Port() const { return m_Port; }

 private:
  int m_Fd = -1;
  uint16_t m_Port = 0;
};

// Polls condition every 20 ms until it holds or timeout passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace SrtTest
