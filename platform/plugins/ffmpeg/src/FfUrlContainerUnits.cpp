// Unit conversion of the URL container (see FfUrlContainerUnits.h).
#include "FfUrlContainerUnits.h"

#include <cstring>

namespace FfUnits {

namespace {

// Rewrites FLV-style packets into self-contained elementary stream units. The two parsers turn a
// codec header into a config whose valid flag the builder tests before using it: H.264 units get
// start codes, a delimiter and, on key frames, the parameter sets, while AAC gets an ADTS header
// and other audio is copied. Each result is a fresh buffer from size-classed pools, or from the
// heap when these cannot serve, and an empty slice means the input was refused. TicksOf brings
// timestamps to the 27 MHz clock.
const uint8_t kDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
const uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x01};

// Buffer sizes and counts of the pool's classes: audio frames, P frames, I frames, the
// largest pictures; a class is made when a unit first needs it.
const unsigned int kClassSize[] = {4096, 128u << 10, 1u << 20, 4u << 20};
// Matches kClassSize index for index; count times size comes to 4, 32, 48 and 32 MiB.
const unsigned int kClassCount[] = {1024, 256, 48, 8};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_Data(data), m_Bits(size * 8) {}
  bool Read(unsigned int n, uint32_t& out) {
    // A read past the end fails without moving the position or touching the output.
    if (m_Pos + n > m_Bits) return false;
    out = 0;
    for (unsigned int i = 0; i < n; ++i, ++m_Pos) out = (out << 1) | ((m_Data[m_Pos / 8] >> (7 - m_Pos % 8)) & 1);
    return true;
  }

 private:
  const uint8_t* m_Data;
  size_t m_Bits;
  size_t m_Pos = 0;
};

bool ReadObjectType(BitReader& r, uint32_t& type) {
  if (!r.Read(5, type)) return false;
  // 31 is an escape: six more bits are added to 32, so an extension of 10 gives type 42.
  if (type != 31) return true;
  uint32_t ext = 0;
  if (!r.Read(6, ext)) return false;
  type = 32 + ext;
  return true;
}

bool ReadSamplingIndex(BitReader& r, uint32_t& index) {
  if (!r.Read(4, index)) return false;
  uint32_t explicitRate = 0;
  // Index 15 announces a 24-bit rate, read only so that the next field starts at the right bit;
  // the caller then refuses the index.
  return index != 15 || r.Read(24, explicitRate);
}

// Big-endian; the caller must have checked that lengthSize bytes are there.
uint32_t NalLength(const uint8_t* p, unsigned int lengthSize) {
  uint32_t n = 0;
  for (unsigned int i = 0; i < lengthSize; ++i) n = (n << 8) | p[i];
  return n;
}

}  // namespace

bool ParseAvcC(const uint8_t* data, size_t size, AvcConfig_t& out) {
  out = AvcConfig_t();
  if (!data || size < 7 || data[0] != 1) return false;
  const unsigned int lengthSize = (data[4] & 0x03) + 1;
  // The field stores the length minus one, so 0xFF gives 4; a three-byte length is not allowed by
  // the format.
  if (lengthSize == 3) return false;
  size_t pos = 5;
  unsigned int counts[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    if (pos >= size) return false;
    // The SPS count shares its byte with reserved bits, the PPS count fills its own.
    const unsigned int n = kind == 0 ? (data[pos] & 0x1F) : data[pos];
    ++pos;
    for (unsigned int i = 0; i < n; ++i) {
      if (pos + 2 > size) return false;
      const size_t len = (size_t(data[pos]) << 8) | data[pos + 1];
      pos += 2;
      // Leaving here may keep sets already gathered, but valid is still false and Video goes by
      // that.
      if (len == 0 || pos + len > size) return false;
      out.parameterSets.insert(out.parameterSets.end(), kStartCode, kStartCode + 4);
      out.parameterSets.insert(out.parameterSets.end(), data + pos, data + pos + len);
      pos += len;
    }
    counts[kind] = n;
  }
  if (counts[0] == 0 || counts[1] == 0) {
    out.parameterSets.clear();
    return false;
  }
  out.lengthSize = lengthSize;
  out.valid = true;
  return true;
}

bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig_t& out) {
  out = AacConfig_t();
  if (!data || size < 2) return false;
  BitReader r(data, size);
  uint32_t type = 0, index = 0, channels = 0;
  // Bytes 0x12 0x10 read as type 2, index 4 and channels 2, giving ADTS profile 1.
  if (!ReadObjectType(r, type) || !ReadSamplingIndex(r, index) || !r.Read(4, channels)) return false;
  if (type == 5 || type == 29) {
    // Explicit SBR (and PS): the extension's rate, then the core's object type.
    uint32_t extensionIndex = 0;
    // The type is replaced by the core's, while index keeps the core rate read first; ADTS
    // describes the core only.
    if (!ReadSamplingIndex(r, extensionIndex) || !ReadObjectType(r, type)) return false;
  }
  // ADTS has two bits for the profile, so types 1 to 4 fit; channels 0 would mean a layout
  // described elsewhere in the stream.
  if (type < 1 || type > 4 || index >= 13 || channels == 0 || channels > 7) return false;
  out.profile = type - 1;
  out.samplingIndex = index;
  out.channels = channels;
  out.valid = true;
  return true;
}

bool WriteAdtsHeader(const AacConfig_t& config, size_t payloadSize, uint8_t* out) {
  const size_t frame = payloadSize + kAdtsHeader;
  if (!config.valid || frame > kMaxAdtsFrame) return false;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // The length field counts the header too and spans three bytes: a 107-byte frame puts 0 in the
  // low bits of byte 3, 13 in byte 4 and 3 in the top of byte 5, making that 0x7F.
  out[2] = static_cast<uint8_t>((config.profile << 6) | (config.samplingIndex << 2) | (config.channels >> 2));
  out[3] = static_cast<uint8_t>(((config.channels & 3) << 6) | (frame >> 11));
  out[4] = static_cast<uint8_t>((frame >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((frame & 7) << 5) | 0x1F);
  out[6] = 0xFC;  // buffer fullness 0x7FF (variable), one raw data block
  return true;
}

Vireo::Pcr TicksOf(int64_t time, int num, int den, bool present) {
  if (!present || num <= 0 || den <= 0) return Vireo::Pcr();
  // FLV's milliseconds are exact (x 27,000); other bases round down.
  const __int128 ticks = static_cast<__int128>(time) * num * int64_t(Vireo::Pcr::CLOCK_FREQUENCY) / den;
  const __int128 range = static_cast<__int128>(Vireo::Pcr::RANGE);
  __int128 wrapped = ticks % range;
  // The remainder keeps the sign of a negative time, so -1 ms becomes RANGE - 27,000.
  if (wrapped < 0) wrapped += range;
  return Vireo::Pcr(static_cast<uint64_t>(wrapped));
}

UnitBuilder::UnitBuilder() {}
UnitBuilder::~UnitBuilder() {}

XP::CSlice<unsigned char> UnitBuilder::Buffer(size_t size) {
  for (unsigned int c = 0; c < kClasses; ++c) {
    if (size > kClassSize[c]) continue;
    if (!m_Pools[c]) m_Pools[c].reset(new Vireo::BufferPool(kClassCount[c], kClassSize[c]));
    XP::CSlice<unsigned char> whole = m_Pools[c]->GetBuffer();
    // When the fitting class is used up, larger ones are left for the units that need them and the
    // heap serves. 5000 bytes take a 128 KiB buffer, cut to 5000.
    if (whole.GetSize() == 0) break;
    return whole.Subslice(0, static_cast<unsigned int>(size));
  }
  ++m_Unpooled;
  return XP::CSlice<unsigned char>(static_cast<unsigned int>(size));
}

XP::CSlice<unsigned char> UnitBuilder::Video(const AvcConfig_t& config, const uint8_t* data, size_t size, bool key) {
  if (!config.valid || !data || size > kMaxPacketBytes) return XP::CSlice<unsigned char>();
  const unsigned int ls = config.lengthSize;
  // First pass: every NAL length inside the packet, and the size of the result.
  size_t total = sizeof kDelimiter + (key ? config.parameterSets.size() : 0);
  unsigned int nals = 0;
  for (size_t pos = 0; pos < size;) {
    if (pos + ls > size) return XP::CSlice<unsigned char>();
    const uint32_t len = NalLength(data + pos, ls);
    pos += ls;
    // Compared by subtraction, as pos never exceeds size here and so nothing can wrap.
    if (len > size - pos) return XP::CSlice<unsigned char>();
    // Delimiters (type 9) in the packet are left out because one is written in front. A lone
    // 100-byte NAL on a non-key frame totals 6 + 4 + 100 = 110.
    if (len > 0 && (data[pos] & 0x1F) != 9) {
      total += 4 + len;
      ++nals;
    }
    pos += len;
  }
  if (nals == 0) return XP::CSlice<unsigned char>();
  XP::CSlice<unsigned char> out = Buffer(total);
  unsigned char* w = out.GetBegin();
  std::memcpy(w, kDelimiter, sizeof kDelimiter);
  w += sizeof kDelimiter;
  if (key && !config.parameterSets.empty()) {
    std::memcpy(w, config.parameterSets.data(), config.parameterSets.size());
    w += config.parameterSets.size();
  }
  // Runs without bounds checks on the strength of the first pass; the condition for skipping a NAL
  // must stay the same in both, or the writes would not match the buffer's size.
  for (size_t pos = 0; pos < size;) {
    const uint32_t len = NalLength(data + pos, ls);
    pos += ls;
    if (len > 0 && (data[pos] & 0x1F) != 9) {
      std::memcpy(w, kStartCode, 4);
      std::memcpy(w + 4, data + pos, len);
      w += 4 + len;
    }
    pos += len;
  }
  return out;
}

XP::CSlice<unsigned char> UnitBuilder::Adts(const AacConfig_t& config, const uint8_t* data, size_t size) {
  uint8_t header[kAdtsHeader];
  // The header is built first, so a frame too long for ADTS is refused before a buffer is taken.
  if (!data || size == 0 || !WriteAdtsHeader(config, size, header)) return XP::CSlice<unsigned char>();
  XP::CSlice<unsigned char> out = Buffer(size + kAdtsHeader);
  std::memcpy(out.GetBegin(), header, kAdtsHeader);
  std::memcpy(out.GetBegin() + kAdtsHeader, data, size);
  return out;
}

XP::CSlice<unsigned char> UnitBuilder::Copy(const uint8_t* data, size_t size) {
  if (!data || size == 0 || size > kMaxPacketBytes) return XP::CSlice<unsigned char>();
  XP::CSlice<unsigned char> out = Buffer(size);
  std::memcpy(out.GetBegin(), data, size);
  return out;
}

}  // namespace FfUnits
