// Splits an audio elementary stream into frames by their sync headers (MPEG audio, AC-3 and
// E-AC-3, AAC in ADTS or LATM/LOAS) and keeps what the headers say. A frame counts once all
// its bytes are in; bytes that do not start a valid header are skipped until one does.
// One parser per PID, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "EsTypes.h"

namespace DecBridge {

struct AudioHeader {
  bool valid = false;        // a frame header was read
  uint32_t format = 0;       // DB_ACODEC_* 0 to 5
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitWidth = 0;     // none of these formats carries one
  uint64_t nominalBitRate = 0;  // from the headers; 0 where they give none
  uint64_t measuredBitRate = 0; // coded bytes over the samples they carry
  uint64_t BitRate() const { return nominalBitRate ? nominalBitRate : measuredBitRate; }
};

class AudioEsParser {
 public:
  enum Codec_e { MPEG_AUDIO, AC3, ADTS, LATM, OTHER };

  AudioEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink);

  void StartPes(bool hasPts, uint64_t pts);
  void Feed(const uint8_t* data, size_t size);
  void Discontinuity();

  Codec_e GetCodec() const { return m_Codec; }
  const AudioHeader& Header() const { return m_Header; }
  uint32_t PendingBytes() const { return m_FrameBytes; }

  // What one frame header says; size 0 when the bytes are no header.
  struct Frame {
    uint32_t size = 0;
    uint32_t samples = 0;
    bool counted = true;  // false for an E-AC-3 dependent substream
    AudioHeader header;
  };
  // Reads a header from the first n bytes: 1 with the frame, 0 when more bytes are needed
  // (need set), -1 when these bytes start no frame.
  static int ReadHeader(Codec_e codec, const uint8_t* p, size_t n, size_t& need, Frame& frame);

 private:
  void FrameStarts(const Frame& frame);
  void FrameEnds();

  Codec_e m_Codec;
  uint16_t m_Pid;
  IFrameSink* m_Sink;
  AudioHeader m_Header;

  uint8_t m_Head[32];
  size_t m_HeadLen;
  uint32_t m_Remaining;    // bytes of the current frame still to come
  uint32_t m_FrameBytes;   // bytes of the current frame so far
  bool m_FrameCounted;
  bool m_FrameHasPts;
  uint64_t m_FramePts;
  bool m_PendingPts;
  uint64_t m_PendingPtsValue;
  uint64_t m_TotalBytes;
  uint64_t m_TotalSamples;
};

}  // namespace DecBridge
