/*
 * Turns a video rate into the number of caption constructs a frame carries, holds constructs in a
 * ring between producer and consumer, and offers a hex dump and status publication as helpers.
 * RateCode yields the code that CountsForRate takes, and Recount applies the latter to both sides
 * of a CcRates. An unknown rate travels through as code 0 and counts of zero, which callers test
 * as total == 0.
 */
#include "CaptionStatus.h"
#include "CaptionTypes.h"

#include <cstdio>

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

namespace Captions {

// In each row total is cea608 + cea708, and total times the nominal rate is 600 constructs a
// second: 30 x 20, 25 x 24, 60 x 10.
CcCount_t CountsForRate(uint32_t rate) {
  switch (rate) {
    case Vireo::AncCommon::FrameRate23_976:
    case Vireo::AncCommon::FrameRate24:
      return CcCount_t{25, 3, 22};
    case Vireo::AncCommon::FrameRate25:
      return CcCount_t{24, 0, 24};
    case Vireo::AncCommon::FrameRate29_97:
    case Vireo::AncCommon::FrameRate30:
      return CcCount_t{20, 2, 18};
    case Vireo::AncCommon::FrameRate50:
      return CcCount_t{12, 0, 12};
    case Vireo::AncCommon::FrameRate59_94:
    case Vireo::AncCommon::FrameRate60:
      return CcCount_t{10, 1, 9};
    default:
      return CcCount_t{};
  }
}

Vireo::AncCommon::FrameRate_e RateCode(const Vireo::VideoCodecInfo_t& info) {
  struct Row {
    uint32_t num, den;
    Vireo::AncCommon::FrameRate_e code;
  };
  static const Row kRows[] = {
      {24000, 1001, Vireo::AncCommon::FrameRate23_976}, {24, 1, Vireo::AncCommon::FrameRate24},
      {25, 1, Vireo::AncCommon::FrameRate25},           {30000, 1001, Vireo::AncCommon::FrameRate29_97},
      {30, 1, Vireo::AncCommon::FrameRate30},           {50, 1, Vireo::AncCommon::FrameRate50},
      {60000, 1001, Vireo::AncCommon::FrameRate59_94}, {60, 1, Vireo::AncCommon::FrameRate60},
  };
  // The fraction must match exactly and is not reduced first: 50/2 gives FrameRateNone, not the
  // code of 25/1.
  for (const Row& r : kRows)
    if (info.frameRateNumerator == r.num && info.frameRateDenominator == r.den) return r.code;
  return Vireo::AncCommon::FrameRateNone;
}

bool CcQueue::Push(const CCPairData_t& pair) {
  bool kept = true;
  if (m_Size == CDP_QUEUE_MAXIMUM) {
    // With m_Head 255 and a full ring, the head moves to 0 and the size to 255, so the new
    // construct lands in slot 255, the one just freed.
    m_Head = (m_Head + 1) % CDP_QUEUE_MAXIMUM;
    --m_Size;
    kept = false;
  }
  m_Ring[(m_Head + m_Size) % CDP_QUEUE_MAXIMUM] = pair;
  ++m_Size;
  return kept;
}

bool CcQueue::Pop(CCPairData_t& pair) {
  // On an empty queue pair is left as it was; the caller supplies its own filler.
  if (m_Size == 0) return false;
  pair = m_Ring[m_Head];
  m_Head = (m_Head + 1) % CDP_QUEUE_MAXIMUM;
  --m_Size;
  return true;
}

void HexDump(const unsigned char* data, unsigned int length) {
  char row[128];
  for (unsigned int offset = 0; offset < length; offset += 16) {
    // A full row takes 12 + 48 + 2 + 16 = 78 characters, so it fits in row and used stays a valid
    // offset.
    int used = std::snprintf(row, sizeof(row), "%010x: ", offset);
    for (unsigned int i = 0; i < 16; ++i)
      used += offset + i < length ? std::snprintf(row + used, sizeof(row) - used, "%02X ", data[offset + i])
                                  : std::snprintf(row + used, sizeof(row) - used, "   ");
    used += std::snprintf(row + used, sizeof(row) - used, "| ");
    for (unsigned int i = 0; i < 16 && offset + i < length; ++i) {
      const unsigned char c = data[offset + i];
      used += std::snprintf(row + used, sizeof(row) - used, "%c", c >= 0x20 && c <= 0x7E ? c : '.');
    }
    std::printf("%s\r\n", row);
  }
}

void PublishStatus(Talon::CServerDataEngine& engine, const char* label, int64_t value) {
  Talon::CDataEngine::AttachThread();
  engine.UpdateVar(label, Talon::COid(0), std::to_string(value));
  Talon::CDataEngine::DetachThread();
}

}  // namespace Captions

#include <log4cpp/Category.hh>

namespace Captions {

void CcRates::Recount(log4cpp::Category& log, const char* owner) {
  outCount = CountsForRate(out);
  if (outCount.total == 0) log.error("%s::%s() - unsupport m_OutFrameRate:%d", owner, "UpdateCodecInfo", int(out));
  inCount = CountsForRate(in);
  if (inCount.total == 0) log.error("%s::%s() - unsupport m_InFrameRate:%d", owner, "UpdateCodecInfo", int(in));
}

}  // namespace Captions
