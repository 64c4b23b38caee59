// A receive port of the FPGA's media-over-IP block (connector 0 or 1) as the simulated board
// has it: it takes the MPEG-over-IP stream that the controller's receiver programs there off
// the network and hands its transport-stream packets to the input stage's primary side.
//
// A frame is taken when the port is on (1296/1552 = 1) and its filter enabled (1312/1568 =
// 1), it is an unfragmented IPv4/UDP datagram without options or VLAN tag, for the filter's
// address (1315/1571) and port (1314/1570), and its destination MAC is the port's
// (1281-1282 / 1537-1538), the filter MAC (2848/2849) or a multicast one. The datagram is
// RTP when its first byte is not 0x47 and reads as RTP version 2 (header, CSRC list,
// extension and padding within the datagram); RTP goes through Vireo::RtpCorrector, plain
// UDP as it is; a payload of anything but whole 0x47-led packets is dropped (its bytes
// counted). The port writes its encapsulation (0 UDP, 1 RTP), packets per datagram and the
// four counters (out of order, duplicate, lost, discontinuity, in register order) into the
// window on change, at most every 100 ms, and restarts its counters at each new reset
// generation (simboard/MoipRxBlock.h).
//
// Two ways to the network: a packet socket on the unit's adapter (the simulated network), or
// without one the loopback mapping: a UDP socket bound to the filter's port that joins the
// filter's group on "lo" (unicast: 127.0.0.1), reopened whenever the filter changes.
// Threads: one, the input stage's; Take and Parse are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simboard/FpgaWindow.h"
#include "simboard/MoipRxBlock.h"
#include "vireo/RtpCorrector.h"

namespace SimInput {

class NetworkRxPort {
 public:
  static constexpr size_t kSlots = 256;      // datagrams in flight (held by the RTP window)
  static constexpr size_t kSlotSize = 2048;  // room for an Ethernet frame of 1500 bytes
  static constexpr size_t kBatch = 32;
  static constexpr uint64_t kStatusMs = 100;
  static constexpr uint64_t kSlotTimeoutMs = 200;  // a datagram the window dropped frees its slot

  struct Filter_t {
    bool on = false;
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    uint8_t filterMac[6] = {0, 0, 0, 0, 0, 0};
    bool operator==(const Filter_t& o) const;
    bool operator!=(const Filter_t& o) const { return !(*this == o); }
  };
  struct Datagram_t {
    bool rtp = false;
    uint16_t sequence = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
  };
  struct Stats_t {
    uint64_t frames = 0, taken = 0, malformed = 0, partialBytes = 0, noSlot = 0;
  };
  // Called with whole transport-stream packets (size a multiple of 188).
  typedef std::function<void(const uint8_t* packets, size_t size)> Emit_t;

  static Filter_t ReadFilter(const SimBoard::FpgaWindow& window, unsigned connector);
  // The UDP payload of a frame the port takes (its size in *size), or null.
  static const uint8_t* Take(const Filter_t& filter, const uint8_t* frame, size_t length, size_t* size);
  // A UDP payload as RTP or plain; false when RTP runs past the datagram.
  static bool Parse(const uint8_t* data, size_t size, Datagram_t* out);

  // connector: 0 or 1; rawInterface: the adapter for a packet socket, empty for loopback.
  NetworkRxPort(unsigned connector, const std::string& root, const std::string& rawInterface);
  ~NetworkRxPort();
  NetworkRxPort(const NetworkRxPort&) = delete;
  NetworkRxPort& operator=(const NetworkRxPort&) = delete;

  // Follows the window (filter, reset generation), writes the status when due, passes what
  // the RTP window held too long. Call at least every 50 ms; false with why when a socket
  // cannot be opened.
  bool Poll(SimBoard::FpgaWindow& window, uint64_t nowMs, const Emit_t& emit, std::string* why);
  int Fd() const { return m_Socket; }
  // The packet socket on the adapter now (before the process leaves its namespace).
  bool OpenRaw(std::string* why) { return !m_Raw.empty() && Reopen(why); }
  // Reads a batch from the socket and emits the packets.
  void Receive(uint64_t nowMs, const Emit_t& emit);
  // One frame (raw) or UDP payload (loopback) already in a slot of the caller's: for tests
  // and the fuzz target.
  void PutFrame(const uint8_t* frame, size_t length, uint64_t nowMs, const Emit_t& emit);
  void PutPayload(const uint8_t* data, size_t size, uint64_t nowMs, const Emit_t& emit);
  // Writes the status now (tests).
  void WriteStatus(SimBoard::FpgaWindow& window, uint64_t nowMs);
  // The filter without a window (the fuzz target); opens no socket.
  void SetFilter(const Filter_t& filter) { m_Filter = filter; }

  const Stats_t& Stats() const { return m_Stats; }
  Vireo::RtpCorrector::RtpCounters_t Counters() { return m_Corrector.GetCounters(); }

 private:
  bool Reopen(std::string* why);
  void Close();
  int FreeSlot(uint64_t nowMs);
  void PutInSlot(int slot, const uint8_t* data, size_t size, uint64_t nowMs, const Emit_t& emit);
  void EmitPackets(const uint8_t* data, size_t size, const Emit_t& emit);

  const unsigned m_Connector;
  const std::string m_Raw;
  SimBoard::MoipRxResets m_Resets;
  uint32_t m_Generation = 0;
  Filter_t m_Filter;
  int m_Socket = -1;
  std::vector<uint8_t> m_Slots;
  std::vector<uint64_t> m_BusySince;  // 0: free
  size_t m_NextSlot = 0;
  Vireo::RtpCorrector m_Corrector;
  uint32_t m_Encapsulation = 0, m_PacketsPerFrame = 0;
  uint32_t m_Written[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  uint64_t m_LastStatusMs = 0;
  Stats_t m_Stats;
};

}  // namespace SimInput
