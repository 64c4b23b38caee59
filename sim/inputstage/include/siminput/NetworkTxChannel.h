// An FPGA network transmit channel (connector 0 at 0x700 for eth0, 1 at 0x800 for eth1) as
// the simulated board has it: an output of the input stage's side on air, programmed only
// through the registers kestreld writes (read once per batch; a change of any restarts the
// RTP sequence and the FEC). While offset 0 is 1 and offset 4 (custom header) is 0, the
// packets leave as datagrams of offset-1 packets (1-7): code 0 at offset 2 plain UDP, 1 RTP
// (payload type 33, sequence +1, 90 kHz stamp taken at sending, one SSRC per channel), with
// SMPTE 2022-1 FEC on RTP (0x31: 1 columns, 3 columns and rows, 0 none; L at 0x33 and D at
// 0x32, bits 0-4; the reset bit 0x30 bit 0 holds it off) to the destination port + 2
// (columns) and + 4 (rows). Counts, codes, a custom header or a geometry outside 2022-1
// send nothing (FEC: media without it) and are counted, never logged per packet.
// Where the frames go: with an interface name, whole Ethernet frames (IPv4 from offsets
// 5-0xC, TTL 64, header checksum, UDP checksum 0) on a packet socket of that interface, as
// the unit's side of eth0/eth1 sends them; without one (the loopback mapping) UDP to the
// destination on lo. Both in sendmmsg batches. A status file per channel
// ("<root>/sim/board/iptx<connector>.status") gives datagrams, FEC packets and refusals.
// Threads: Send on the stage's thread only; the counters are atomics.
#pragma once

#include "siminput/OnAirOutput.h"
#include "siminput/Smpte2022FecEncoder.h"
#include "simboard/FpgaWindow.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace SimInput {

class NetworkTxChannel : public IOnAirOutput, private Smpte2022FecEncoder::Sink {
 public:
  enum Refusal_e { REFUSED_PACKETS = 0, REFUSED_CODE, REFUSED_HEADER, REFUSED_FEC, REFUSAL_COUNT };
  static constexpr unsigned kBase[2] = {0x700, 0x800};
  static constexpr size_t kMaxFrame = 1514;
  static constexpr size_t kMaxDatagrams = 512;  // of one batch, FEC included

  // connector 0 or 1; interfaceName empty: UDP on loopback.
  NetworkTxChannel(const std::string& root, unsigned connector, const std::string& interfaceName = std::string());
  ~NetworkTxChannel() override;
  NetworkTxChannel(const NetworkTxChannel&) = delete;
  NetworkTxChannel& operator=(const NetworkTxChannel&) = delete;

  bool IsOpen() const { return m_Socket >= 0 && m_Window.IsOpen(); }
  void Send(const PacketRun* runs, size_t count) override;

  uint64_t Datagrams() const { return m_Datagrams.load(); }
  uint64_t FecPackets() const { return m_Fec.load(); }
  uint64_t Dropped() const { return m_Dropped.load(); }
  uint64_t Refused(Refusal_e why) const { return m_Refused[why].load(); }
  // Writes the status file now (Send does so at most once a second).
  void WriteStatus();

 private:
  struct Registers {
    uint32_t value[0x34] = {};
    bool operator!=(const Registers& o) const;
  };
  struct Out {
    uint8_t* data;
    size_t size;
    unsigned kind;  // 0 media, 1 column, 2 row
  };
  void Fec(Smpte2022FecEncoder::Kind_e kind, const uint8_t* packet, size_t size) override;
  void Restart();
  // Room for one more datagram's payload (after the headers the transport needs); null when full.
  uint8_t* Next(unsigned kind, size_t& room);
  void Flush();
  void AddDatagram(const uint8_t* packets, size_t count);

  const unsigned m_Connector;
  const std::string m_Root;
  SimBoard::FpgaWindow m_Window;
  bool m_Layer2 = false;
  int m_Socket = -1;
  Registers m_Regs, m_Last;
  bool m_Rtp = false, m_WithFec = false;
  unsigned m_PacketsPerDatagram = 0;
  uint16_t m_Sequence = 0;
  uint32_t m_Ssrc = 0;
  Smpte2022FecEncoder m_Encoder;
  std::vector<uint8_t> m_Carry;  // packets short of a datagram, kept for the next batch
  size_t m_CarryCount = 0;
  std::vector<uint8_t> m_Frames;  // kMaxDatagrams slots of kMaxFrame
  std::vector<Out> m_Out;
  size_t m_Used = 0;
  uint64_t m_LastStatusMs = 0;
  std::atomic<uint64_t> m_Datagrams{0}, m_Fec{0}, m_Dropped{0};
  std::atomic<uint64_t> m_Refused[REFUSAL_COUNT] = {{0}, {0}, {0}, {0}};
};

}  // namespace SimInput
