// An audio elementary stream (MPEG audio, AC-3 and E-AC-3, AAC in ADTS or LATM/LOAS) split
// into frames by libavcodec's parser for its codec, and what its headers say. A frame
// counts once a header of the stream was understood.
// One parser per PID, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CodecParser.h"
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

class AudioEsParser : public CodecParser {
 public:
  enum Codec_e { MPEG_AUDIO, AC3, ADTS, LATM, OTHER };

  AudioEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink);

  Codec_e GetCodec() const { return m_Codec; }
  const AudioHeader& Header() const { return m_Header; }

  // The values libavcodec's parsers leave out, from a frame's first bytes: AAC's sample
  // rate, channels and samples (ADTS header, LATM StreamMuxConfig) and E-AC-3's channels.
  // False when the bytes are no such header; last holds the LATM configuration in force.
  struct OwnValues {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t samples = 0;
  };
  static bool ReadAdts(const uint8_t* p, size_t n, OwnValues& v);
  static bool ReadLatm(const uint8_t* p, size_t n, const OwnValues& last, OwnValues& v);
  static bool ReadEac3Channels(const uint8_t* p, size_t n, uint32_t& channels);

 private:
  void OnParsed(const uint8_t* frame, size_t size, int64_t pts) override;

  Codec_e m_Codec;
  uint16_t m_Pid;
  IFrameSink* m_Sink;
  AudioHeader m_Header;
  OwnValues m_Latm;  // the LATM configuration in force
  uint64_t m_TotalBytes;
  uint64_t m_TotalSamples;
};

}  // namespace DecBridge
