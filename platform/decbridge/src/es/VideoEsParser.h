// Splits a video elementary stream into frames and keeps what its sequence headers say.
// Fed in pieces of any size (PES payloads); a frame is known complete when the next one
// begins, as a decoder knows it. Frames are counted only once a sequence header was read.
// Field pictures are paired: two fields make one frame.
// One parser per PID, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EsTypes.h"
#include "VideoHeaders.h"

namespace DecBridge {

class VideoEsParser {
 public:
  enum Codec_e { MPEG2, H264, HEVC, OTHER };

  VideoEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink);

  // A PES begins; its time stamp belongs to the first frame that starts in it.
  void StartPes(bool hasPts, uint64_t pts);
  void Feed(const uint8_t* data, size_t size);
  // Data was lost: the unit being read is dropped; frame boundaries are found again at the
  // next start code.
  void Discontinuity();

  Codec_e GetCodec() const { return m_Codec; }
  const VideoHeader& Header() const { return m_Header; }
  // Bytes of the frame being gathered.
  uint32_t PendingBytes() const { return m_AuBytes; }
  // Sequence headers refused (size 0 or too large, truncated); the last good values stay.
  uint32_t BadHeaders() const { return m_BadHeaders; }
  // Whether the last frame was a field picture.
  bool LastFrameInterlaced() const { return m_LastInterlaced; }

 private:
  void BeginUnit();
  void AppendUnit(const uint8_t* p, size_t n);
  void EndUnit();
  // The unit's kind is known (its first bytes are in): decides a frame boundary.
  void UnitKnown();
  void StartAu();
  void CompleteAu();
  void ParseUnit();

  Codec_e m_Codec;
  uint16_t m_Pid;
  IFrameSink* m_Sink;
  VideoHeader m_Header;

  // Start-code scan state.
  unsigned m_Zeros;
  bool m_InUnit;
  std::vector<uint8_t> m_Unit;  // the unit's first bytes
  size_t m_UnitLimit;
  bool m_UnitKnown;
  unsigned m_UnitType;

  // The access unit being gathered.
  bool m_AuOpen;
  bool m_AuHasPicture;
  uint32_t m_AuBytes;
  bool m_AuHasPts;
  uint64_t m_AuPts;
  bool m_AuField;          // a field picture
  bool m_Mpeg2SecondField;   // the picture being read is the second field of a pair
  bool m_PendingPts;
  uint64_t m_PendingPtsValue;
  bool m_FieldWaiting;
  bool m_LastInterlaced;
  uint32_t m_BadHeaders;

  // MPEG-2 state.
  uint32_t m_Mpeg2Width, m_Mpeg2Height, m_Mpeg2RateCode, m_Mpeg2Aspect;
  bool m_Mpeg2Progressive;
  bool m_Mpeg2HaveSequence;
  // H.264 state.
  H264Sps m_Sps[32];
  bool m_SpsValid[32];
  uint8_t m_PpsToSps[256];
  bool m_PpsValid[256];
  // HEVC state.
  HevcTiming m_VpsTiming;
  bool m_VpsTimingValid;
};

}  // namespace DecBridge
