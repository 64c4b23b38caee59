// SMPTE 2022-1 FEC of an RTP media stream, as the FPGA's transmit channel sends it: an L x D
// matrix of media datagrams (L columns, D rows), one column FEC packet per column and, with
// rows, one row FEC packet per row. Each FEC packet is RTP (payload type 96, a sequence of
// its own stream) carrying the 16-byte FEC header (SNBase, length, PT and timestamp
// recovery, mask 0, D bit 0 column / 1 row, type 0, offset L or 1, NA D or L) and the XOR of
// the protected datagrams' payloads. A row packet is due right after its row; the column
// packets of a matrix are spread, one after each media datagram of the next matrix (as
// ffmpeg's "prompeg" sends them). Geometries outside 2022-1 (L 1-20, L >= 4 with rows,
// D 4-20, L x D <= 100) are refused.
// Threads: one owner; no allocation after Configure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SimInput {

class Smpte2022FecEncoder {
 public:
  enum Kind_e { COLUMN = 0, ROW = 1 };
  static constexpr size_t kHeaderSize = 12 + 16;  // RTP and FEC headers
  static constexpr size_t kMaxPayload = 7 * 188;
  static constexpr uint8_t kPayloadType = 96;

  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Fec(Kind_e kind, const uint8_t* packet, size_t size) = 0;
  };

  static bool IsValidGeometry(unsigned columns, unsigned rows, bool withRows);

  // False (and no FEC) for a geometry outside 2022-1. Starts a new matrix.
  bool Configure(unsigned columns, unsigned rows, bool withRows);
  bool IsConfigured() const { return m_L != 0; }
  // A new matrix with the next datagram; the FEC sequences go on.
  void Reset();
  // One RTP media datagram (12-byte header, then the payload); the FEC packets now due go to sink.
  void Add(const uint8_t* rtp, size_t size, Sink& sink);

 private:
  struct Accumulator {
    std::vector<uint8_t> bits;  // 8 bytes of header bits, then the payload XOR
    size_t payload = 0;         // longest payload so far
    uint16_t base = 0;
    uint32_t timestamp = 0;  // the first protected datagram's
    bool empty = true;
  };
  void Fold(Accumulator& a, const uint8_t* rtp, size_t size);
  // Writes the FEC packet of a into out; its size.
  size_t Build(const Accumulator& a, Kind_e kind, uint8_t* out);

  unsigned m_L = 0, m_D = 0;
  bool m_Rows = false;
  unsigned m_Index = 0;                  // datagram's place in the matrix
  std::vector<Accumulator> m_Columns;    // the matrix being filled
  Accumulator m_Row;
  std::vector<std::vector<uint8_t>> m_Ready;  // the last matrix's column packets, sent one by one
  std::vector<size_t> m_ReadySize;
  unsigned m_ReadyNext = 0, m_ReadyCount = 0;
  std::vector<uint8_t> m_Out;
  uint16_t m_Sequence[2] = {0, 0};
};

}  // namespace SimInput
