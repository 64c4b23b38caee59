// NetRelay: a loopback-only UDP relay that plays a lossy path between a client and a
// server: per direction (up: client to server, down: server to client) a loss ratio, a
// delay with jitter and a reordering ratio, all drawn from one seed, so that a seed drops
// and delays the same datagrams on every run. The client is the first sender seen on the
// listening port; the server is target. Datagrams wait in one bounded queue (dropped and
// counted when it is full). Counts of datagrams and bytes per direction, as JSON. On request
// every datagram it drops (lost or overflowed) is written to a dump file, so a benchmark can
// tell which of the payload's numbers had to be recovered.
// A benchmark tool, not part of the product. Threads: Run's caller only; Stop from any.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace Bench {

class NetRelay {
 public:
  struct Path_t {
    double loss = 0;      // ratio 0..1
    double delayMs = 0;   // one way
    double jitterMs = 0;  // added uniformly in [0, jitter)
    double reorder = 0;   // ratio of datagrams held back a further delay
  };
  struct Counts_t {
    uint64_t datagrams = 0, bytes = 0;       // received from the sender
    uint64_t passed = 0, passedBytes = 0;    // sent on
    uint64_t lost = 0, overflow = 0;
    // Drawn losses before the first datagram that passed and after the last one: what lies
    // outside the receiver's view of the sequence.
    uint64_t lostBefore = 0, lostAfter = 0;
    uint64_t LostInside() const { return lost - lostBefore - lostAfter; }
  };
  enum Direction_e { UP = 0, DOWN = 1 };

  // listenPort 0 takes a free one (Port() tells which). The server is on targetAddress, a
  // loopback address (127.0.0.0/8) in host order; any other leaves the relay closed.
  NetRelay(uint16_t listenPort, uint16_t targetPort, const Path_t& up, const Path_t& down, uint64_t seed,
           unsigned int queueLimit = 100000, uint32_t targetAddress = 0x7F000001);
  ~NetRelay();
  bool IsOpen() const { return m_Listen >= 0 && m_Target >= 0; }
  uint16_t Port() const { return m_Port; }
  // Relays until Stop or for seconds (0: until Stop).
  void Run(double seconds = 0);
  void Stop() { m_Stop.store(true); }
  const Counts_t& GetCounts(Direction_e d) const { return m_Counts[d]; }
  // Datagrams of a direction that the kernel dropped at the relay's receiving socket (its
  // buffer full): lost on the path without a draw, so a receiver counts them too.
  uint64_t KernelDrops(Direction_e d) const;
  std::string Json() const;
  // Dump of dropped datagrams: one record each, a byte for the direction (0 up, 1 down), a
  // byte for the cause (0 loss, 1 overflow), the length in two bytes little-endian, then the
  // datagram. The file stays the caller's; set before Run.
  void SetDropDump(FILE* file) { m_DropDump = file; }

  // The fate of the index-th datagram of a direction: a pure function of the seed.
  bool Drops(Direction_e d, uint64_t index) const;
  double DelayMs(Direction_e d, uint64_t index) const;

 private:
  double Uniform(Direction_e d, uint64_t index, uint64_t salt) const;
  void Dump(Direction_e d, int cause, const uint8_t* bytes, size_t length);

  int m_Listen = -1;  // faces the client
  int m_Target = -1;  // faces the server
  uint16_t m_Port = 0;
  sockaddr_in m_Client{};
  bool m_HaveClient = false;
  sockaddr_in m_Server{};
  Path_t m_Path[2];
  uint64_t m_Seed;
  unsigned int m_QueueLimit;
  Counts_t m_Counts[2];
  bool m_Began[2] = {false, false};  // a datagram of the direction was queued
  std::atomic<bool> m_Stop{false};
  FILE* m_DropDump = nullptr;
};

// A relay in front of 127.0.0.1:targetPort with the same loss and delay both ways, relaying
// on a thread of its own from construction until Stop (or destruction), for tests that put
// a receiver of the product behind a lossy path. Counts are read after Stop.
class LossyPath {
 public:
  LossyPath(uint16_t targetPort, double loss, double delayMs, uint64_t seed)
      : m_Relay(0, targetPort, Path(loss, delayMs), Path(loss, delayMs), seed) {
    if (m_Relay.IsOpen()) m_Thread = std::thread([this] { m_Relay.Run(); });
  }
  ~LossyPath() { Stop(); }
  bool IsOpen() const { return m_Relay.IsOpen(); }
  uint16_t Port() const { return m_Relay.Port(); }
  void Stop() {
    m_Relay.Stop();
    if (m_Thread.joinable()) m_Thread.join();
  }
  const NetRelay& Relay() const { return m_Relay; }

 private:
  static NetRelay::Path_t Path(double loss, double delayMs) {
    NetRelay::Path_t p;
    p.loss = loss;
    p.delayMs = delayMs;
    return p;
  }
  NetRelay m_Relay;
  std::thread m_Thread;
};

}  // namespace Bench
