// Where the simulated input stage sends the side on air. Each output gets the packets of one
// receive batch as runs of at most 7 whole packets (one datagram's worth each) and sends
// them with one call; an output that cannot send drops and counts, never blocks the stage.
// Threads: Send on the stage's thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr;

namespace SimInput {

struct PacketRun {
  const uint8_t* packets;
  size_t count;  // 1 to kRunPackets
};

constexpr size_t kPacketSize = 188;
constexpr size_t kRunPackets = 7;

// One datagram per run from `fd` to `to`, in sendmmsg calls of up to 64 without blocking; when the
// socket refuses one (nobody listens, or the listener is behind), the rest of the batch is
// lost, as on a wire. Adds datagrams to `sent` and `dropped`.
void SendRuns(int fd, const sockaddr* to, unsigned toLength, const PacketRun* runs, size_t count,
              std::atomic<uint64_t>& sent, std::atomic<uint64_t>& dropped);

// A non-blocking UDP socket whose multicast leaves through the interface of that address
// (network order), TTL 1, looped back to the host's own members, a 4 MiB send buffer; -1 on failure.
int OpenUdpSender(uint32_t interfaceAddress);

class IOnAirOutput {
 public:
  virtual ~IOnAirOutput() = default;
  virtual void Send(const PacketRun* runs, size_t count) = 0;
};

// A local datagram socket at a path (the board's capture block and PID monitor listen there):
// one datagram per run, a batch in one sendmmsg. Nobody listening drops the batch.
class LocalDatagramOutput : public IOnAirOutput {
 public:
  explicit LocalDatagramOutput(const std::string& path);
  ~LocalDatagramOutput() override;
  LocalDatagramOutput(const LocalDatagramOutput&) = delete;
  LocalDatagramOutput& operator=(const LocalDatagramOutput&) = delete;

  bool IsOpen() const { return m_Socket >= 0; }
  void Send(const PacketRun* runs, size_t count) override;
  uint64_t Sent() const { return m_Sent.load(); }
  uint64_t Dropped() const { return m_Dropped.load(); }

 private:
  int m_Socket = -1;
  std::string m_Path;
  std::atomic<uint64_t> m_Sent{0}, m_Dropped{0};  // datagrams
};

}  // namespace SimInput
