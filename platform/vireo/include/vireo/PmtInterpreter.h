// The kind of each elementary stream of a PMT, through the one stream-type map of Program
// (stream_type and, for 0x06, the stream's descriptors). Kinds 1 to 4 are video, 5 to 10
// audio; the others neither. Value type, no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "vireo/Pmt.h"
#include "vireo/Program.h"

namespace Vireo {

class PmtInterpreter {
 public:
  enum Stream_e {
    STREAM_UNKNOWN = 0,
    STREAM_MPEG2_VIDEO = 1,  // 0x02, 0x80 (and MPEG-1 video, 0x01)
    STREAM_H264 = 2,         // 0x1B
    STREAM_HEVC = 3,         // 0x24
    STREAM_AVS = 4,          // 0x42
    STREAM_MPEG1_AUDIO = 5,  // 0x03
    STREAM_MPEG2_AUDIO = 6,  // 0x04
    STREAM_AAC = 7,          // 0x0F
    STREAM_AAC_LATM = 8,     // 0x11
    STREAM_AC3 = 9,          // 0x81, or 0x06 with descriptor 0x6A or registration "AC-3"
    STREAM_EAC3 = 10,        // 0x87, or 0x06 with descriptor 0x7A or registration "EAC3"
    STREAM_DVB_SUBTITLES = 11,
    STREAM_TELETEXT = 12,
    STREAM_SCTE35 = 13,
    STREAM_PRIVATE_DATA = 14,
  };

  explicit PmtInterpreter(const Pmt& pmt);

  uint16_t GetProgramNumber() const { return m_Pmt.GetProgramNumber(); }
  unsigned int GetStreamCount() const { return m_Pmt.GetStreamCount(); }
  uint16_t GetStreamPid(unsigned int i) const { return m_Pmt.GetStreamPid(i); }
  // STREAM_UNKNOWN past the last stream.
  Stream_e GetStreamType(unsigned int i) const;
  bool IsVideoType(unsigned int i) const;
  bool IsAudioType(unsigned int i) const;

  static Stream_e ToStreamKind(Program::StreamType_e type);

 private:
  Pmt m_Pmt;
  std::vector<Stream_e> m_Kinds;
};

}  // namespace Vireo
