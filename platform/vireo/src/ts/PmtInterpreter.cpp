/*
 * Classifies each stream of a PMT once, at construction, and answers later queries from the stored
 * kinds. Program interprets the stream type, and ToStreamKind carries its answer over into this
 * class's enumeration. Kinds are stored in PMT order, so an index means the same stream in both.
 */
#include "vireo/PmtInterpreter.h"

namespace Vireo {

PmtInterpreter::PmtInterpreter(const Pmt& pmt) : m_Pmt(pmt) {
  for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i) {
    // The descriptors go along because a private stream (0x06) reveals its content only there.
    const XP::CSlice<unsigned char>& loop = pmt.GetStreamInfo(i).descriptors.GetBytes();
    m_Kinds.push_back(ToStreamKind(Program::FromIsoStreamType(pmt.GetStreamType(i), loop.GetBegin(), loop.GetSize())));
  }
}

PmtInterpreter::Stream_e PmtInterpreter::GetStreamType(unsigned int i) const {
  return i < m_Kinds.size() ? m_Kinds[i] : STREAM_UNKNOWN;
}

bool PmtInterpreter::IsVideoType(unsigned int i) const {
  Stream_e kind = GetStreamType(i);
  // Relies on the enumerators from MPEG-2 video to AVS being contiguous and all video; the audio
  // test below depends on order in the same way.
  return kind >= STREAM_MPEG2_VIDEO && kind <= STREAM_AVS;
}

bool PmtInterpreter::IsAudioType(unsigned int i) const {
  Stream_e kind = GetStreamType(i);
  return kind >= STREAM_MPEG1_AUDIO && kind <= STREAM_EAC3;
}

// Mapping by name lets the two enumerations be numbered differently. With no default case, a
// compiler can warn about an enumerator left out.
PmtInterpreter::Stream_e PmtInterpreter::ToStreamKind(Program::StreamType_e type) {
  switch (type) {
    case Program::STREAM_TYPE_MPEG2_VIDEO: return STREAM_MPEG2_VIDEO;
    case Program::STREAM_TYPE_H264: return STREAM_H264;
    case Program::STREAM_TYPE_HEVC: return STREAM_HEVC;
    case Program::STREAM_TYPE_AVS: return STREAM_AVS;
    case Program::STREAM_TYPE_MPEG1_AUDIO: return STREAM_MPEG1_AUDIO;
    case Program::STREAM_TYPE_MPEG2_AUDIO: return STREAM_MPEG2_AUDIO;
    case Program::STREAM_TYPE_AAC: return STREAM_AAC;
    case Program::STREAM_TYPE_AAC_LATM: return STREAM_AAC_LATM;
    case Program::STREAM_TYPE_AC3: return STREAM_AC3;
    case Program::STREAM_TYPE_EAC3: return STREAM_EAC3;
    case Program::STREAM_TYPE_DVB_SUBTITLES: return STREAM_DVB_SUBTITLES;
    case Program::STREAM_TYPE_TELETEXT: return STREAM_TELETEXT;
    case Program::STREAM_TYPE_SCTE35: return STREAM_SCTE35;
    case Program::STREAM_TYPE_PRIVATE_DATA: return STREAM_PRIVATE_DATA;
    case Program::STREAM_TYPE_UNKNOWN: break;
  }
  return STREAM_UNKNOWN;
}

}  // namespace Vireo
