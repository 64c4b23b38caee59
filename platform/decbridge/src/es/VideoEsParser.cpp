// Start-code scanning, frame boundaries and sequence headers of MPEG-2, H.264 and HEVC.
#include "VideoEsParser.h"

#include <algorithm>
#include <cstring>

#include "BitReader.h"

namespace DecBridge {

namespace {

// Bytes of a unit kept for its header: enough for any parameter set read here.
const size_t kHeaderUnitBytes = 1100;
// Bytes of other units kept: the slice header's first fields.
const size_t kOtherUnitBytes = 16;

size_t ProbeBytes(VideoEsParser::Codec_e codec) {
  switch (codec) {
  case VideoEsParser::MPEG2: return 2;  // start code value, extension id
  case VideoEsParser::H264: return 2;   // NAL header, first slice bit
  case VideoEsParser::HEVC: return 3;   // two-byte NAL header, first slice bit
  default: return 1;
  }
}

}  // namespace

VideoEsParser::VideoEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink)
    : m_Codec(codec),
      m_Pid(pid),
      m_Sink(sink),
      m_Zeros(0),
      m_InUnit(false),
      m_UnitLimit(kOtherUnitBytes),
      m_UnitKnown(false),
      m_UnitType(0),
      m_AuOpen(false),
      m_AuHasPicture(false),
      m_AuBytes(0),
      m_AuHasPts(false),
      m_AuPts(0),
      m_AuField(false),
      m_Mpeg2SecondField(false),
      m_PendingPts(false),
      m_PendingPtsValue(0),
      m_FieldWaiting(false),
      m_LastInterlaced(false),
      m_BadHeaders(0),
      m_Mpeg2Width(0),
      m_Mpeg2Height(0),
      m_Mpeg2RateCode(0),
      m_Mpeg2Aspect(0),
      m_Mpeg2Progressive(true),
      m_Mpeg2HaveSequence(false),
      m_VpsTimingValid(false)
{
    m_Unit.reserve(kHeaderUnitBytes);
    std::memset(m_SpsValid, 0, sizeof m_SpsValid);
    std::memset(m_PpsValid, 0, sizeof m_PpsValid);
    std::memset(m_PpsToSps, 0, sizeof m_PpsToSps);
}

void VideoEsParser::StartPes(bool hasPts, uint64_t pts) {
  m_PendingPts = hasPts;
  m_PendingPtsValue = pts;
}

void VideoEsParser::Discontinuity() {
  // The frame goes on (a decoder conceals what is missing); the unit being read is lost.
  m_InUnit = false;
  m_Zeros = 0;
}

void VideoEsParser::Feed(const uint8_t* data, size_t size) {
  if (m_Codec == OTHER || size == 0)
    return;
  const uint8_t* end = data + size;
  const uint8_t* q = data;
  size_t pos = 0;
  while (q < end) {
    const uint8_t* one = static_cast<const uint8_t*>(std::memchr(q, 1, static_cast<size_t>(end - q)));
    if (!one)
      break;
    size_t k = static_cast<size_t>(one - data);
    bool startCode;
    if (k >= 2)
      startCode = data[k - 1] == 0 && data[k - 2] == 0;
    else if (k == 1)
      startCode = data[0] == 0 && m_Zeros >= 1;
    else
      startCode = m_Zeros >= 2;
    if (startCode) {
      if (m_InUnit) {
        AppendUnit(data + pos, k + 1 - pos);
        EndUnit();
      }
      BeginUnit();
      pos = k + 1;
    }
    q = one + 1;
  }
  if (m_InUnit && pos < size)
    AppendUnit(data + pos, size - pos);
  unsigned zeros = 0;
  while (zeros < 2 && zeros < size && data[size - 1 - zeros] == 0)
    ++zeros;
  m_Zeros = zeros == size ? std::min(2u, m_Zeros + zeros) : zeros;
}

void VideoEsParser::BeginUnit() {
  m_InUnit = true;
  m_Unit.clear();
  m_UnitLimit = kOtherUnitBytes;
  m_UnitKnown = false;
  m_UnitType = 0;
}

void VideoEsParser::AppendUnit(const uint8_t* p, size_t n) {
  size_t copied = 0;
  if (m_Unit.size() < m_UnitLimit) {
    copied = std::min(n, m_UnitLimit - m_Unit.size());
    m_Unit.insert(m_Unit.end(), p, p + copied);
  }
  if (!m_UnitKnown && m_Unit.size() >= ProbeBytes(m_Codec)) {
    m_UnitKnown = true;
    UnitKnown();
    // A header unit keeps more of its bytes than was taken before its kind was known.
    if (m_Unit.size() < m_UnitLimit && copied < n) {
      size_t more = std::min(n - copied, m_UnitLimit - m_Unit.size());
      m_Unit.insert(m_Unit.end(), p + copied, p + copied + more);
    }
  }
  if (m_AuOpen)
    m_AuBytes += static_cast<uint32_t>(n);
}

void VideoEsParser::EndUnit() {
  m_InUnit = false;
  if (!m_UnitKnown) {
    if (m_Unit.size() < ProbeBytes(m_Codec))
      return;
    m_UnitKnown = true;
    UnitKnown();
  }
  ParseUnit();
}

void VideoEsParser::StartAu() {
  m_AuOpen = true;
  m_AuHasPicture = false;
  m_AuBytes = 0;
  m_AuField = false;
  m_AuHasPts = m_PendingPts;
  m_AuPts = m_PendingPtsValue;
  m_PendingPts = false;
}

void VideoEsParser::UnitKnown() {
  const uint8_t* u = m_Unit.data();
  bool boundary = false;
  bool picture = false;
  switch (m_Codec) {
  case MPEG2:
    m_UnitType = u[0];
    switch (m_UnitType) {
    case 0xB3:
      m_UnitLimit = 16;
      boundary = true;
      break;
    case 0xB8:
    case 0xB7:
      boundary = true;
      break;
    case 0x00:
      picture = true;
      // The second field of a field pair continues the frame of the first.
      m_Mpeg2SecondField = m_AuHasPicture && m_AuField;
      boundary = !m_Mpeg2SecondField;
      break;
    case 0xB5:
      m_UnitLimit = 16;
      break;
    default:
      break;
    }
    break;
  case H264: {
    m_UnitType = u[0] & 0x1F;
    switch (m_UnitType) {
    case 1: case 2: case 5:
      picture = true;
      boundary = (u[1] & 0x80) != 0;  // first_mb_in_slice 0
      break;
    case 7:
      m_UnitLimit = kHeaderUnitBytes;
      boundary = true;
      break;
    case 6: case 8: case 9: case 10: case 13: case 14: case 15: case 16: case 17: case 18:
      boundary = true;
      break;
    default:
      break;
    }
    break;
  }
  case HEVC: {
    m_UnitType = (u[0] >> 1) & 0x3F;
    if (m_UnitType <= 31) {
      picture = true;
      boundary = (u[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
    } else if (m_UnitType <= 35 || m_UnitType == 39 || (m_UnitType >= 41 && m_UnitType <= 44) ||
               (m_UnitType >= 48 && m_UnitType <= 55)) {
      boundary = true;
      if (m_UnitType == 32 || m_UnitType == 33)
        m_UnitLimit = kHeaderUnitBytes;
    }
    break;
  }
  default:
    break;
  }
  if (boundary && m_AuHasPicture)
    CompleteAu();
  if (!m_AuOpen)
    StartAu();
  if (picture) {
    bool first = !m_AuHasPicture;
    m_AuHasPicture = true;
    if (first && m_Codec == HEVC)
      m_AuField = m_Header.interlaced;
  }
}

void VideoEsParser::CompleteAu() {
  bool counted = m_AuHasPicture && m_Header.valid;
  FrameDone frame;
  frame.bytes = m_AuBytes;
  frame.hasPts = m_AuHasPts;
  frame.pts = m_AuPts;
  bool field = m_AuField && m_Codec != MPEG2;
  m_AuOpen = false;
  m_AuHasPicture = false;
  m_AuBytes = 0;
  if (!counted)
    return;
  m_LastInterlaced = m_Header.interlaced || field;
  if (field) {
    // Two field pictures make one frame.
    if (m_FieldWaiting) {
      m_FieldWaiting = false;
      m_Sink->OnVideoFrame(m_Pid, frame);
    } else {
      m_FieldWaiting = true;
    }
    return;
  }
  if (m_FieldWaiting) {
    m_FieldWaiting = false;
    m_Sink->OnVideoFrame(m_Pid, frame);  // a lone field
  }
  m_Sink->OnVideoFrame(m_Pid, frame);
}

void VideoEsParser::ParseUnit() {
  const uint8_t* u = m_Unit.data();
  size_t n = m_Unit.size();
  switch (m_Codec) {
  case MPEG2:
    if (m_UnitType == 0xB3) {
      VideoHeader h = m_Header;
      uint32_t aspect = 0;
      if (ReadMpeg2SequenceHeader(u + 1, n - 1, h, aspect)) {
        m_Header = h;
        m_Mpeg2Width = h.width;
        m_Mpeg2Height = h.height;
        m_Mpeg2RateCode = u[4] & 0x0F;
        m_Mpeg2Aspect = aspect;
        m_Mpeg2Progressive = true;
        m_Mpeg2HaveSequence = true;
      } else {
        ++m_BadHeaders;
        m_Mpeg2HaveSequence = false;
      }
    } else if (m_UnitType == 0xB5 && n >= 2) {
      unsigned id = u[1] >> 4;
      if (id == 1 && m_Mpeg2HaveSequence) {
        VideoHeader h = m_Header;
        bool progressive = true;
        if (ReadMpeg2SequenceExtension(u + 1, n - 1, h, m_Mpeg2Width, m_Mpeg2Height, m_Mpeg2RateCode, progressive)) {
          Mpeg2Aspect(m_Mpeg2Aspect, h.width, h.height, h.aspectW, h.aspectH);
          h.interlaced = !progressive;
          m_Header = h;
          m_Mpeg2Progressive = progressive;
        } else {
          ++m_BadHeaders;
        }
      } else if (id == 8) {
        uint32_t structure = 3;
        bool progressiveFrame = true;
        if (ReadMpeg2PictureCodingExtension(u + 1, n - 1, structure, progressiveFrame)) {
          // A first field waits for its pair; the second completes it.
          m_AuField = structure != 3 && !m_Mpeg2SecondField;
          m_Mpeg2SecondField = false;
          m_Header.interlaced = !m_Mpeg2Progressive && !progressiveFrame;
        }
      }
    }
    break;
  case H264:
    if (m_UnitType == 7) {
      VideoHeader h = m_Header;
      H264Sps sps;
      if (ReadH264Sps(u, n, h, sps)) {
        m_Header = h;
        m_Sps[sps.id] = sps;
        m_SpsValid[sps.id] = true;
      } else {
        ++m_BadHeaders;
      }
    } else if (m_UnitType == 8) {
      uint8_t rbsp[16];
      size_t size = UnescapeRbsp(u + 1, n - 1, rbsp, sizeof rbsp);
      BitReader br(rbsp, size);
      uint32_t pps = br.Ue();
      uint32_t sps = br.Ue();
      if (!br.Overrun() && pps < 256 && sps < 32) {
        m_PpsToSps[pps] = static_cast<uint8_t>(sps);
        m_PpsValid[pps] = true;
      }
    } else if ((m_UnitType == 1 || m_UnitType == 5) && (u[1] & 0x80)) {
      uint8_t rbsp[16];
      size_t size = UnescapeRbsp(u + 1, n - 1, rbsp, sizeof rbsp);
      BitReader br(rbsp, size);
      br.Ue();  // first_mb_in_slice
      br.Ue();  // slice_type
      uint32_t pps = br.Ue();
      if (pps < 256 && m_PpsValid[pps] && m_SpsValid[m_PpsToSps[pps]]) {
        const H264Sps& sps = m_Sps[m_PpsToSps[pps]];
        if (sps.separateColourPlane)
          br.Skip(2);
        br.Skip(sps.log2MaxFrameNum);
        bool field = !sps.frameMbsOnly && br.Bit();
        if (!br.Overrun())
          m_AuField = field;
      }
    }
    break;
  case HEVC:
    if (m_UnitType == 32) {
      HevcTiming t;
      if (ReadHevcVps(u, n, t)) {
        m_VpsTiming = t;
        m_VpsTimingValid = true;
      }
    } else if (m_UnitType == 33) {
      VideoHeader h = m_Header;
      if (ReadHevcSps(u, n, m_VpsTimingValid ? &m_VpsTiming : nullptr, h))
        m_Header = h;
      else
        ++m_BadHeaders;
    }
    break;
  default:
    break;
  }
}

}  // namespace DecBridge
