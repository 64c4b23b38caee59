// Vocabulary of the caption parts: the CDP constants, the bit layouts of received cc_data,
// the per-rate construct counts, the bounded construct queue and the reading of a caption
// payload. Plain values and functions; the queue has no lock (its owner's guards it).
#pragma once

#include <array>
#include <cstdint>

#include "CBitFieldSetBase.h"
#include "CSlice.h"
#include "vireo/AncCommon.h"
#include "vireo/VideoCodecInfo_t.h"

namespace Captions {

constexpr unsigned char CDP_HEADER_ID_FIRST_BYTE = 0x96;
constexpr unsigned char CDP_HEADER_ID_SEC_BYTE = 0x69;
constexpr unsigned int CDP_HEADER_SIZE = 7;
constexpr unsigned char CDP_CCDATA_ID = 0x72;
constexpr unsigned char CDP_CCDATA_MARKER_BITS_3 = 0xE0;
constexpr unsigned char CDP_CCDATA_MARKER_BITS_5 = 0xF8;
constexpr unsigned char CDP_CCDATA_VALID_MASK = 0x04;
constexpr unsigned char CDP_CCDATA_TYPE_MASK = 0x03;
constexpr unsigned char CDP_CCDATA_CC_COUNT_MASK = 0x1F;
constexpr unsigned char CDP_FOOTER_ID = 0x74;
constexpr unsigned int CDP_FOOTER_SIZE = 4;
constexpr unsigned char SMPTE_291M_DID = 0x61;
constexpr unsigned char SMPTE_291M_SDID_708 = 0x01;
constexpr unsigned char NTSC_NULL_DATA = 0x80;
// Bound of every construct queue.
constexpr unsigned int CDP_QUEUE_MAXIMUM = 256;

// Bytes of the caption payload before its cc_data block (identifier and type).
constexpr unsigned int CC_DATA_OFFSET = 5;
// The longest CDP: 25 constructs.
constexpr unsigned int CDP_MAX_LENGTH = 13 + 3 * 25;

// A construct header.
struct CcValidType_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(CcValidType_t);
  XP_BITFIELD(MarkerBits, Begin, 5);
  XP_BITFIELD(CcValid, MarkerBits, 1);
  XP_BITFIELD(CcType, CcValid, 2);
  XP_BITFIELD_END(CcType);
};

// A caption construct: header, cc_data_1, cc_data_2.
struct CcPair_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(CcPair_t);
  XP_BITFIELD_RECORD_FIELD(Header, Begin, CcValidType_t);
  XP_BITFIELD(CcData1, Header, 8);
  XP_BITFIELD(CcData2, CcData1, 8);
  XP_BITFIELD_END(CcData2);
};

// The cc_data block: three flags, cc_count, one byte, cc_count constructs.
struct CcData_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(CcData_t);
  XP_BITFIELD(ProcessEmDataFlag, Begin, 1);
  XP_BITFIELD(ProcessCcDataFlag, ProcessEmDataFlag, 1);
  XP_BITFIELD(AdditionalDataFlag, ProcessCcDataFlag, 1);
  XP_BITFIELD(CcCount, AdditionalDataFlag, 5);
  XP_BITFIELD(EmData, CcCount, 8);
  XP_BITFIELD_RECORD_FIELD(Pairs, EmData, CcPair_t);
  XP_BITFIELD_END(Pairs);
  unsigned GetCount(const decltype(Pairs)&) const { return CcCount; }
};

enum CcFieldIds_e : uint32_t { CC_FIELD_1 = 0, CC_FIELD_2 = 1 };

// Constructs per frame: in total, CEA-608, CEA-708.
struct CcCount_t {
  uint32_t total = 0;
  uint32_t cea608 = 0;
  uint32_t cea708 = 0;
};

// One queued construct: header, cc_data_1, cc_data_2.
struct CCPairData_t {
  unsigned char header = 0;
  unsigned char data1 = 0;
  unsigned char data2 = 0;
};

// The counts of a frame-rate code; code 0 and codes above 8 give none.
CcCount_t CountsForRate(uint32_t rate);
// The frame-rate code of a video description (24000/1001 → 1 ... 60/1 → 8, else 0).
Vireo::AncCommon::FrameRate_e RateCode(const Vireo::VideoCodecInfo_t& info);

// A queue of at most CDP_QUEUE_MAXIMUM constructs; at the bound the oldest goes.
class CcQueue {
 public:
  // False when the oldest construct had to go to make room.
  bool Push(const CCPairData_t& pair);
  bool Pop(CCPairData_t& pair);
  void Clear() { m_Head = m_Size = 0; }
  bool Empty() const { return m_Size == 0; }
  unsigned int Size() const { return m_Size; }

 private:
  std::array<CCPairData_t, CDP_QUEUE_MAXIMUM> m_Ring{};
  unsigned int m_Head = 0;
  unsigned int m_Size = 0;
};

// The debugging dump: per 16-byte row the offset, the bytes in hexadecimal and the
// printable ones as text, through printf ("%s\r\n").
void HexDump(const unsigned char* data, unsigned int length);

// The constructs of a caption payload, whole ones only, as far as the payload reaches.
// Calls f(const CcPair_t&) for each and returns how many it visited.
template <typename F>
unsigned int ForEachConstruct(const XP::CSlice<unsigned char>& payload, F f) {
  const unsigned int size = payload.GetSize();
  if (size < CC_DATA_OFFSET + 2) return 0;
  const unsigned char* bytes = payload.GetBegin() + CC_DATA_OFFSET;
  const CcData_t* data = reinterpret_cast<const CcData_t*>(bytes);
  unsigned int count = data->CcCount;
  const unsigned int whole = (size - CC_DATA_OFFSET - 2) / CcPair_t::GetByteLength();
  if (count > whole) count = whole;
  auto it = data->Pairs.GetBegin();
  for (unsigned int i = 0; i < count; ++i, ++it) f(*it);
  return count;
}

}  // namespace Captions

namespace log4cpp {
class Category;
}

namespace Captions {

// Input and output rates of a generator with their counts; Recount logs the side whose
// code has no counts ("<owner>::UpdateCodecInfo() - unsupport m_OutFrameRate:%d").
struct CcRates {
  Vireo::AncCommon::FrameRate_e in = Vireo::AncCommon::FrameRateNone;
  Vireo::AncCommon::FrameRate_e out = Vireo::AncCommon::FrameRateNone;
  CcCount_t inCount;
  CcCount_t outCount;
  void Recount(log4cpp::Category& log, const char* owner);
};

}  // namespace Captions
