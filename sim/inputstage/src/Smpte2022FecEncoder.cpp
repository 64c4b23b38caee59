// SMPTE 2022-1 FEC of an RTP stream (see Smpte2022FecEncoder.h).
#include "siminput/Smpte2022FecEncoder.h"

#include <cstring>

namespace SimInput {

namespace {

// Computes XOR parity over a matrix of RTP datagrams, L columns by D rows, and hands the finished
// FEC packets to a sink. Add folds each datagram into its column and, if enabled, into the current
// row. A row packet leaves as soon as its row is full; column packets are built when the matrix
// ends and then leave one by one between the datagrams of the next, which spreads them out.
// Configure must succeed before Add does anything.
constexpr size_t kBitsHeader = 8;  // RTP bytes 0-1, payload length, timestamp

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace

// The product limit binds too: 20 by 5 passes, 20 by 6 does not. Fewer than 4 columns are accepted
// only without row packets.
bool Smpte2022FecEncoder::IsValidGeometry(unsigned columns, unsigned rows, bool withRows) {
  if (columns < 1 || columns > 20 || rows < 4 || rows > 20 || columns * rows > 100) return false;
  return !withRows || columns >= 4;
}

bool Smpte2022FecEncoder::Configure(unsigned columns, unsigned rows, bool withRows) {
  // Zero columns mark the encoder as unconfigured, so after a refused geometry Add ignores its
  // input.
  m_L = m_D = 0;
  if (!IsValidGeometry(columns, rows, withRows)) return false;
  m_L = columns;
  m_D = rows;
  m_Rows = withRows;
  // Buffers get their largest size here, so Add and Build can write without growing them.
  const size_t full = kBitsHeader + kMaxPayload;
  m_Columns.assign(m_L, Accumulator());
  for (Accumulator& a : m_Columns) a.bits.assign(full, 0);
  m_Row.bits.assign(full, 0);
  m_Ready.assign(m_L, std::vector<uint8_t>(kHeaderSize + kMaxPayload));
  m_ReadySize.assign(m_L, 0);
  m_Out.assign(kHeaderSize + kMaxPayload, 0);
  Reset();
  return true;
}

// Drops the partial matrix and any column packets still waiting. The sequence numbers in
// m_Sequence are left alone and run on.
void Smpte2022FecEncoder::Reset() {
  m_Index = 0;
  m_ReadyNext = m_ReadyCount = 0;
  for (Accumulator& a : m_Columns) a.empty = true;
  m_Row.empty = true;
}

// Needs a size from 12 to 12 + kMaxPayload, which Add checks. The bits hold RTP bytes 0-1, the
// length, the timestamp and then the payload.
void Smpte2022FecEncoder::Fold(Accumulator& a, const uint8_t* rtp, size_t size) {
  const size_t payload = size - 12;
  uint8_t head[kBitsHeader];
  head[0] = rtp[0];
  head[1] = rtp[1];
  Put16(head + 2, static_cast<uint16_t>(payload));
  std::memcpy(head + 4, rtp + 4, 4);
  // The first datagram overwrites the old contents instead of being XORed, so marking an
  // accumulator empty is enough to reuse it. The cleared tail makes a short payload count as
  // padded with zeros.
  if (a.empty) {
    a.base = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
    a.timestamp = static_cast<uint32_t>(rtp[4]) << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7];
    std::memcpy(a.bits.data(), head, kBitsHeader);
    std::memcpy(a.bits.data() + kBitsHeader, rtp + 12, payload);
    if (payload < kMaxPayload) std::memset(a.bits.data() + kBitsHeader + payload, 0, kMaxPayload - payload);
    a.payload = payload;
    a.empty = false;
    return;
  }
  for (size_t i = 0; i < kBitsHeader; ++i) a.bits[i] ^= head[i];
  uint8_t* bits = a.bits.data() + kBitsHeader;
  const uint8_t* in = rtp + 12;
  for (size_t i = 0; i < payload; ++i) bits[i] ^= in[i];
  // The parity must be as long as the longest payload. With lengths 1316 and 188 the length field
  // holds 0x524 ^ 0x0BC = 0x598, and XOR with the surviving 0x0BC gives 0x524 back.
  if (payload > a.payload) a.payload = payload;
}

size_t Smpte2022FecEncoder::Build(const Accumulator& a, Kind_e kind, uint8_t* out) {
  const uint8_t* bits = a.bits.data();
  // RTP: version 2, payload type 96, the stream's own sequence, SSRC 0.
  std::memset(out, 0, kHeaderSize);
  out[0] = 0x80;
  out[1] = kPayloadType;
  // Rows and columns number their packets separately, and the 16-bit count wraps.
  Put16(out + 2, m_Sequence[kind]++);
  Put32(out + 4, a.timestamp);
  uint8_t* fec = out + 12;
  Put16(fec, a.base);                          // SNBase low bits
  std::memcpy(fec + 2, bits + 2, 2);           // length recovery
  fec[4] = static_cast<uint8_t>(0x80 | (bits[1] & 0x7F));  // E, PT recovery
  std::memcpy(fec + 8, bits + 4, 4);           // timestamp recovery
  fec[12] = kind == ROW ? 0x40 : 0x00;         // X 0, D, type 0, index 0
  fec[13] = static_cast<uint8_t>(kind == ROW ? 1 : m_L);
  fec[14] = static_cast<uint8_t>(kind == ROW ? m_L : m_D);
  // Bytes 13 and 14 give the step and the number of datagrams covered. With L 5, D 4 and base 100,
  // the first column covers 100, 105, 110 and 115, and the first row covers 100 to 104.
  std::memcpy(out + kHeaderSize, bits + kBitsHeader, a.payload);
  return kHeaderSize + a.payload;
}

void Smpte2022FecEncoder::Add(const uint8_t* rtp, size_t size, Sink& sink) {
  if (!m_L || size < 12 || size - 12 > kMaxPayload) return;
  // Datagrams fill the matrix row by row: with L 5, index 7 falls in column 2 of the second row.
  const unsigned column = m_Index % m_L;
  Fold(m_Columns[column], rtp, size);
  if (m_Rows) {
    Fold(m_Row, rtp, size);
    if (column == m_L - 1) {
      const size_t n = Build(m_Row, ROW, m_Out.data());
      m_Row.empty = true;
      // The sink must be done with the bytes when it returns, because the next row is built in the
      // same buffer.
      sink.Fec(ROW, m_Out.data(), n);
    }
  }
  // One column packet of the previous matrix after each datagram of this one.
  if (m_ReadyNext < m_ReadyCount) {
    const unsigned i = m_ReadyNext++;
    sink.Fec(COLUMN, m_Ready[i].data(), m_ReadySize[i]);
  }
  if (++m_Index < m_L * m_D) return;
  // The matrix is complete: its column packets wait for the next one. Any left unsent (a
  // matrix shorter than L datagrams cannot happen: D >= 4 > 1) go first.
  while (m_ReadyNext < m_ReadyCount) {
    const unsigned i = m_ReadyNext++;
    sink.Fec(COLUMN, m_Ready[i].data(), m_ReadySize[i]);
  }
  // Building overwrites the m_Ready buffers, so this has to follow the loop that empties them.
  for (unsigned c = 0; c < m_L; ++c) {
    m_ReadySize[c] = Build(m_Columns[c], COLUMN, m_Ready[c].data());
    m_Columns[c].empty = true;
  }
  m_ReadyNext = 0;
  m_ReadyCount = m_L;
  m_Index = 0;
}

}  // namespace SimInput
