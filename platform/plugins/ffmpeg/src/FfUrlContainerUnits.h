// What the URL container turns FLV's elementary-stream payloads into: H.264 in Annex B with
// an access unit delimiter first and the parameter sets before each key frame, AAC in ADTS,
// MP3 as it is; and FLV's times in 27 MHz ticks. Payloads come from a pool of size classes
// made on first use, so a warm stream allocates nothing per unit.
// Bounds: a packet above kMaxPacketBytes, an avcC with a length size other than 1, 2 or 4 or
// without SPS and PPS, a NAL length past its packet, an ADTS frame above 8191 bytes are
// refused (the caller drops and counts).
// Threads: a UnitBuilder belongs to one delivering thread; its slices may be dropped on any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CSlice.h"
#include "vireo/BufferPool.h"
#include "vireo/Pcr.h"

namespace FfUnits {

constexpr size_t kMaxPacketBytes = 8u << 20;
constexpr unsigned int kMaxAdtsFrame = 8191;
constexpr unsigned int kAdtsHeader = 7;

// avcC (ISO/IEC 14496-15): the NAL length size and the SPS and PPS as Annex B (4-byte start
// codes), ready to go before a key frame.
struct AvcConfig_t {
  bool valid = false;
  unsigned int lengthSize = 0;
  std::vector<uint8_t> parameterSets;
};
bool ParseAvcC(const uint8_t* data, size_t size, AvcConfig_t& out);

// AudioSpecificConfig: the ADTS profile (object type - 1), sampling index and channels.
// Object types 1 to 4 are carried; explicit HE-AAC (5, 29) as its core.
struct AacConfig_t {
  bool valid = false;
  unsigned int profile = 0;
  unsigned int samplingIndex = 0;
  unsigned int channels = 0;
};
bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig_t& out);
// The 7-byte ADTS header (no CRC) of a frame of payloadSize bytes; false above 8191 in all.
bool WriteAdtsHeader(const AacConfig_t& config, size_t payloadSize, uint8_t* out);

// A time in units of num/den seconds as 27 MHz ticks; an invalid Pcr for none.
Vireo::Pcr TicksOf(int64_t time, int num, int den, bool present);

class UnitBuilder {
 public:
  UnitBuilder();
  ~UnitBuilder();
  UnitBuilder(const UnitBuilder&) = delete;
  UnitBuilder& operator=(const UnitBuilder&) = delete;

  // Annex B of one FLV video packet (length-prefixed NAL units); the encoder's delimiters are
  // dropped. Empty on a malformed packet or without a buffer.
  XP::CSlice<unsigned char> Video(const AvcConfig_t& config, const uint8_t* data, size_t size, bool key);
  XP::CSlice<unsigned char> Adts(const AacConfig_t& config, const uint8_t* data, size_t size);
  XP::CSlice<unsigned char> Copy(const uint8_t* data, size_t size);

  // Units built outside the pool (none free or above its largest class).
  uint64_t GetUnpooledCount() const { return m_Unpooled; }

 private:
  XP::CSlice<unsigned char> Buffer(size_t size);

  static constexpr unsigned int kClasses = 4;
  std::unique_ptr<Vireo::BufferPool> m_Pools[kClasses];
  uint64_t m_Unpooled = 0;
};

}  // namespace FfUnits
