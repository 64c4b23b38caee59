// One program of a transport stream as the layer reports it (the program map of a
// TsContainer, the URL container of a plug-in) and as the TS generator takes it. Plain
// record; copies share nothing mutable. No lock.
//
// Stream types are the layer's own numbering, with one map to and from the ISO/IEC 13818-1
// stream_type (ToIsoStreamType / FromIsoStreamType) that the table readers, the generator
// and the plug-ins share. Video types are 11 (MPEG-2), 12 (H.264), 13 (HEVC) and 14 (AVS).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vireo {

class Program {
 public:
  enum StreamType_e {
    STREAM_TYPE_UNKNOWN = 0,
    STREAM_TYPE_MPEG1_AUDIO = 1,    // 0x03
    STREAM_TYPE_MPEG2_AUDIO = 2,    // 0x04
    STREAM_TYPE_AAC = 3,            // 0x0F, ADTS
    STREAM_TYPE_AAC_LATM = 4,       // 0x11
    STREAM_TYPE_AC3 = 5,            // 0x81, or 0x06 with an AC-3 descriptor or registration
    STREAM_TYPE_EAC3 = 6,           // 0x87, or 0x06 with an E-AC-3 descriptor or registration
    STREAM_TYPE_PRIVATE_DATA = 7,   // 0x06 otherwise
    STREAM_TYPE_DVB_SUBTITLES = 8,  // 0x06 with a subtitling descriptor
    STREAM_TYPE_TELETEXT = 9,       // 0x06 with a teletext descriptor
    STREAM_TYPE_SCTE35 = 10,        // 0x86
    STREAM_TYPE_MPEG2_VIDEO = 11,   // 0x02 (0x01 and 0x80 read as this too)
    STREAM_TYPE_H264 = 12,          // 0x1B
    STREAM_TYPE_HEVC = 13,          // 0x24
    STREAM_TYPE_AVS = 14,           // 0x42
  };

  struct Stream_t {
    uint32_t pid = 0;
    StreamType_e type = STREAM_TYPE_UNKNOWN;
  };

  uint32_t programNumber = 0;
  // DVB service_type of the program's service descriptor; 0 when unknown (1 is digital
  // television).
  uint32_t serviceType = 0;
  // PID of the program's PMT; 0 when unknown (a generator then picks one).
  uint32_t pmtPid = 0;
  std::vector<Stream_t> streams;
  // PCR PID of the PMT; 0 when none is given (a generator then carries the PCR on the
  // first video stream).
  uint32_t pcrPid = 0;
  // Service and provider name (DVB SDT) and a second name text, the ATSC virtual channel's
  // short name; all UTF-8.
  std::string serviceName;
  std::string shortName;
  std::string providerName;

  // The ISO stream_type written for a type; 0x06 for the private kinds, 0 for UNKNOWN.
  static uint8_t ToIsoStreamType(StreamType_e type);
  // The type of an elementary stream from its stream_type and its descriptor loop (the
  // loop's bytes, which tell the private kinds of 0x06 apart). A ragged loop is read up to
  // its last whole descriptor.
  static StreamType_e FromIsoStreamType(uint8_t streamType, const uint8_t* descriptors = nullptr,
                                        unsigned int length = 0);
  static bool IsVideoType(StreamType_e type);
  static bool IsAudioType(StreamType_e type);
};

}  // namespace Vireo
