// The transport stream that the simulated board receives on its primary input, as the board
// file names it (BoardConfig::stream):
//   "udp <address>:<port>"  datagrams of whole 188-byte packets received on loopback: a
//                           127.x.x.x address, or a multicast group joined on the loopback
//                           interface (port 0 binds an ephemeral port, see BoundPort);
//   "local <path>"          datagrams of whole packets on a local datagram socket bound at
//                           the path (a stale socket file there is replaced);
//   "file <path>"           a file of packets played in a loop at its mean rate, taken from
//                           its first and last PCR (2 Mbit/s when it carries fewer than two
//                           PCRs on one PID).
// Packets reach the sink in batches (a run of whole packets led by 0x47); anything else
// received is dropped. Nothing is ever sent.
// Threads: Start and Stop on the owner's thread; one thread of its own receives or plays and
// calls the sink; Stop ends it (within about 100 ms) before it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace SimBoard {

class StreamSource {
 public:
  typedef std::function<void(const uint8_t* packets, size_t count)> Sink_t;
  static constexpr unsigned kPacketSize = 188;
  static constexpr uint64_t kDefaultRate = 2000000;

  StreamSource() = default;
  ~StreamSource() { Stop(); }
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  // False with a reason for a spec that is not one of the forms above, an address off
  // loopback, a socket that cannot be bound or a file that cannot be read.
  bool Start(const std::string& spec, const Sink_t& sink, std::string* error = nullptr);
  void Stop();
  bool IsRunning() const { return m_Thread.joinable(); }
  // The UDP port bound (0 for a file source).
  uint16_t BoundPort() const { return m_Port; }
  // The playing rate of a file source in bit/s (0 for UDP).
  uint64_t Rate() const { return m_Rate; }

  // The mean rate in bit/s of packets from their first and last PCR on the first PID that
  // carries one; 0 when there are not two PCRs on that PID, or they do not advance.
  static uint64_t RateFromPcr(const uint8_t* packets, size_t count);

 private:
  bool StartUdp(const std::string& where, std::string* error);
  bool StartFile(const std::string& path, std::string* error);
  bool StartLocal(const std::string& path, std::string* error);
  void ReceiveLoop();
  void PlayLoop();

  Sink_t m_Sink;
  std::thread m_Thread;
  std::atomic<bool> m_Stop{false};
  int m_Socket = -1;
  uint16_t m_Port = 0;
  std::string m_Path;
  std::string m_SocketPath;  // removed at Stop
  uint64_t m_Rate = 0;
};

}  // namespace SimBoard
