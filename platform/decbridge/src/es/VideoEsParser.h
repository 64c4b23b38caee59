// A video elementary stream split into frames by libavcodec's parser for its codec, and
// what its headers say. Frames are counted only once a picture size was read. Field
// pictures the parser hands out one by one are paired: two fields make one frame.
// One parser per PID, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CodecParser.h"
#include "EsTypes.h"
#include "VideoHeaders.h"

namespace DecBridge {

class VideoEsParser : public CodecParser {
 public:
  enum Codec_e { MPEG2, H264, HEVC, OTHER };

  VideoEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink);

  Codec_e GetCodec() const { return m_Codec; }
  const VideoHeader& Header() const { return m_Header; }
  // Times the headers turned to an impossible picture size (0 or too large); the last
  // good values stay.
  uint32_t BadHeaders() const { return m_BadHeaders; }
  // Whether the last frame was interlaced.
  bool LastFrameInterlaced() const { return m_LastInterlaced; }

 private:
  void OnParsed(const uint8_t* frame, size_t size, int64_t pts) override;
  // The headers before the frame's first picture data: the fields the parser keeps to itself.
  void ReadOwnHeaders(const uint8_t* frame, size_t size);
  void OwnHeaderUnit(const uint8_t* unit, size_t size);

  Codec_e m_Codec;
  uint16_t m_Pid;
  IFrameSink* m_Sink;
  VideoHeader m_Header;
  bool m_SizeBad;
  uint32_t m_BadHeaders;
  bool m_LastInterlaced;
  bool m_FieldWaiting;

  // What the parser does not expose, as last read.
  uint32_t m_Mpeg2AspectCode;
  uint32_t m_Mpeg2Profile;
  uint32_t m_Mpeg2Level;
  uint32_t m_SarW;
  uint32_t m_SarH;
};

}  // namespace DecBridge
