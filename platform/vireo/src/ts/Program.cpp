// The one map between the layer's stream types and ISO/IEC 13818-1 stream_type values.
#include "vireo/Program.h"

#include <cstring>

#include "vireo/DescriptorList.h"

namespace Vireo {

namespace {

// Tags that can identify a private stream: MPEG's registration descriptor, then four defined by
// DVB.
const uint8_t TAG_REGISTRATION = 0x05;
const uint8_t TAG_TELETEXT = 0x56;
const uint8_t TAG_SUBTITLING = 0x59;
const uint8_t TAG_AC3 = 0x6A;
const uint8_t TAG_EAC3 = 0x7A;

// The kind a 0x06 (PES private data) stream carries, from the first descriptor that tells.
Program::StreamType_e PrivateKind(const uint8_t* d, unsigned int length) {
  // A null pointer counts as having no descriptors, whatever the length says.
  if (!d)
    return Program::STREAM_TYPE_PRIVATE_DATA;
  // A view of the caller's bytes, only read.
  const DescriptorList loop(XP::CSlice<unsigned char>(const_cast<uint8_t*>(d), length));
  for (unsigned int i = 0, n = loop.GetCount(); i < n; ++i) {
    const Descriptor descriptor = loop.GetDescriptor(i);
    const XP::CSlice<unsigned char> body = descriptor.GetData();
    // Loop order decides: a subtitling descriptor ahead of an AC-3 one makes the stream subtitles.
    switch (descriptor.GetTag()) {
      case TAG_AC3:
        return Program::STREAM_TYPE_AC3;
      case TAG_EAC3:
        return Program::STREAM_TYPE_EAC3;
      case TAG_SUBTITLING:
        return Program::STREAM_TYPE_DVB_SUBTITLES;
      case TAG_TELETEXT:
        return Program::STREAM_TYPE_TELETEXT;
      case TAG_REGISTRATION:
        // The size is tested first so that memcmp never reads past a short body. An identifier
        // that matches neither name lets the search go on to the next descriptor.
        if (body.GetSize() >= 4 && std::memcmp(body.GetBegin(), "AC-3", 4) == 0)
          return Program::STREAM_TYPE_AC3;
        if (body.GetSize() >= 4 && std::memcmp(body.GetBegin(), "EAC3", 4) == 0)
          return Program::STREAM_TYPE_EAC3;
        break;
      default:
        break;
    }
  }
  return Program::STREAM_TYPE_PRIVATE_DATA;
}

}  // namespace

// This is not an exact inverse of FromIsoStreamType. Private data, subtitles and teletext all
// become 0x06, and only descriptors can tell them apart again.
uint8_t Program::ToIsoStreamType(StreamType_e type) {
  switch (type) {
    case STREAM_TYPE_MPEG1_AUDIO: return 0x03;
    case STREAM_TYPE_MPEG2_AUDIO: return 0x04;
    case STREAM_TYPE_AAC: return 0x0F;
    case STREAM_TYPE_AAC_LATM: return 0x11;
    // AC-3 recognised inside a 0x06 stream is therefore written back as 0x81, not as 0x06.
    case STREAM_TYPE_AC3: return 0x81;
    case STREAM_TYPE_EAC3: return 0x87;
    case STREAM_TYPE_PRIVATE_DATA:
    case STREAM_TYPE_DVB_SUBTITLES:
    case STREAM_TYPE_TELETEXT: return 0x06;
    case STREAM_TYPE_SCTE35: return 0x86;
    case STREAM_TYPE_MPEG2_VIDEO: return 0x02;
    case STREAM_TYPE_H264: return 0x1B;
    case STREAM_TYPE_HEVC: return 0x24;
    case STREAM_TYPE_AVS: return 0x42;
    case STREAM_TYPE_UNKNOWN: break;
  }
  return 0x00;
}

// The descriptors are consulted for 0x06 alone; for other values they may be null.
Program::StreamType_e Program::FromIsoStreamType(uint8_t streamType, const uint8_t* descriptors,
                                                 unsigned int length) {
  switch (streamType) {
    // These three share one kind, which ToIsoStreamType writes as 0x02.
    case 0x01:
    case 0x02:
    case 0x80: return STREAM_TYPE_MPEG2_VIDEO;
    case 0x03: return STREAM_TYPE_MPEG1_AUDIO;
    case 0x04: return STREAM_TYPE_MPEG2_AUDIO;
    case 0x06: return PrivateKind(descriptors, length);
    case 0x0F: return STREAM_TYPE_AAC;
    case 0x11: return STREAM_TYPE_AAC_LATM;
    case 0x1B: return STREAM_TYPE_H264;
    case 0x24: return STREAM_TYPE_HEVC;
    case 0x42: return STREAM_TYPE_AVS;
    case 0x81: return STREAM_TYPE_AC3;
    case 0x86: return STREAM_TYPE_SCTE35;
    case 0x87: return STREAM_TYPE_EAC3;
    default: return STREAM_TYPE_UNKNOWN;
  }
}

bool Program::IsVideoType(StreamType_e type) {
  // The range test needs the video enumerators to stay together, with MPEG-2 video first and AVS
  // last.
  return type >= STREAM_TYPE_MPEG2_VIDEO && type <= STREAM_TYPE_AVS;
}

bool Program::IsAudioType(StreamType_e type) {
  // Likewise for audio, from MPEG-1 audio to E-AC-3; a new audio type has to go between them.
  return type >= STREAM_TYPE_MPEG1_AUDIO && type <= STREAM_TYPE_EAC3;
}

}  // namespace Vireo
