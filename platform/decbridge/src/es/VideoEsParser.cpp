// Frames and stream values of MPEG-2, H.264 and HEVC video from libavcodec's parsers.
#include "VideoEsParser.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "decbridge/decbridge.h"

namespace DecBridge {

namespace {

// Keeps a VideoHeader up to date from the frames CodecParser delivers and tells the sink about
// each finished picture. OnParsed first scans the frame's leading units for values libavcodec's
// parser does not supply, then combines them with the parser and codec contexts. The aspect,
// profile and level values found by the scan stay in members, because later frames may come
// without sequence headers. Two separately coded fields lead to one sink call, with m_FieldWaiting
// remembering the first between calls.
int CodecId(VideoEsParser::Codec_e codec) {
  switch (codec) {
  case VideoEsParser::MPEG2: return AV_CODEC_ID_MPEG2VIDEO;
  case VideoEsParser::H264: return AV_CODEC_ID_H264;
  case VideoEsParser::HEVC: return AV_CODEC_ID_HEVC;
  default: return AV_CODEC_ID_NONE;
  }
}

// Both codes stay unknown when the format has no descriptor, as before the parser has set one, or
// is RGB or a hardware surface.
void PixelFormatCodes(int format, uint32_t& chroma, uint32_t& bitDepth) {
  chroma = DB_CHROMA_UNKNOWN;
  bitDepth = DB_BIT_DEPTH_UNKNOWN;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL)))
    return;
  // Tested first because grey formats have chroma shifts of 0 and would otherwise pass for 4:4:4.
  if (d->nb_components == 1)
    chroma = DB_CHROMA_400;
  else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)
    chroma = DB_CHROMA_420;
  else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
    chroma = DB_CHROMA_422;
  else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0)
    chroma = DB_CHROMA_444;
  switch (d->comp[0].depth) {
  case 8: bitDepth = DB_BIT_DEPTH_8; break;
  case 10: bitDepth = DB_BIT_DEPTH_10; break;
  case 12: bitDepth = DB_BIT_DEPTH_12; break;
  default: break;
  }
}

bool SizeOk(int w, int h) {
  return w > 0 && h > 0 && static_cast<uint32_t>(w) <= kMaxPictureSide && static_cast<uint32_t>(h) <= kMaxPictureSide;
}

}  // namespace

VideoEsParser::VideoEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink)
    : CodecParser(CodecId(codec)),
      m_Codec(codec),
      m_Pid(pid),
      m_Sink(sink),
      m_SizeBad(false),
      m_BadHeaders(0),
      m_LastInterlaced(false),
      m_FieldWaiting(false),
      m_Mpeg2AspectCode(0),
      m_Mpeg2Profile(0),
      m_Mpeg2Level(0),
      m_SarW(0),
      m_SarH(0) {}

void VideoEsParser::OnParsed(const uint8_t* frame, size_t size, int64_t pts) {
  // Has to run before the header is built below, which uses the aspect, profile and level members
  // it updates.
  ReadOwnHeaders(frame, size);
  const AVCodecParserContext& s = *m_Parser;
  const AVCodecContext& c = *m_Context;
  // A run of bad sizes counts once, and only after a good header; m_Header keeps its last good
  // values and frames are still reported.
  if (!SizeOk(s.width, s.height)) {
    if (m_Header.valid && !m_SizeBad)
      ++m_BadHeaders;
    m_SizeBad = m_Header.valid;
  } else {
    m_SizeBad = false;
    // Starts from defaults instead of m_Header, so a rate the codec context does not give is not
    // carried over from an earlier frame.
    VideoHeader h;
    h.valid = true;
    h.width = static_cast<uint32_t>(s.width);
    h.height = static_cast<uint32_t>(s.height);
    if (c.framerate.num > 0 && c.framerate.den > 0) {
      h.rateNum = static_cast<uint32_t>(c.framerate.num);
      h.rateDen = static_cast<uint32_t>(c.framerate.den);
    }
    PixelFormatCodes(s.format, h.chroma, h.bitDepth);
    if (m_Codec == MPEG2) {
      h.profile = m_Mpeg2Profile;
      h.level = m_Mpeg2Level;
      Mpeg2Aspect(m_Mpeg2AspectCode, h.width, h.height, h.aspectW, h.aspectH);
    } else {
      // Without the constraint and intra flags libavcodec adds to the H.264 profile.
      h.profile = c.profile > 0 ? static_cast<uint32_t>(c.profile) & 0xFF : 0;
      h.level = c.level > 0 ? static_cast<uint32_t>(c.level) : 0;
      DisplayAspect(h.width, h.height, m_SarW, m_SarH, h.aspectW, h.aspectH);
    }
    h.interlaced = s.field_order == AV_FIELD_TT || s.field_order == AV_FIELD_BB || s.field_order == AV_FIELD_TB ||
                   s.field_order == AV_FIELD_BT;
    m_Header = h;
  }
  if (!m_Header.valid)
    return;

  FrameDone done;
  done.bytes = static_cast<uint32_t>(size);
  done.hasPts = pts >= 0;
  done.pts = pts >= 0 ? static_cast<uint64_t>(pts) : 0;
  // MPEG-2's parser hands out both fields of a pair as one frame; the others one by one.
  bool field = m_Codec != MPEG2 && (s.picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
                                    s.picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD);
  m_LastInterlaced = m_Header.interlaced || field;
  // The first field only sets the flag and the second makes the call, so six fields in a row give
  // three calls.
  if (field) {
    if (m_FieldWaiting) {
      m_FieldWaiting = false;
      m_Sink->OnVideoFrame(m_Pid, done);
    } else {
      m_FieldWaiting = true;
    }
    return;
  }
  if (m_FieldWaiting) {
    m_FieldWaiting = false;
    m_Sink->OnVideoFrame(m_Pid, done);  // a lone field
  }
  m_Sink->OnVideoFrame(m_Pid, done);
}

// Each pass finds the next start code, handles the unit that ended there, then stops if a picture
// unit begins. The last header unit before the picture is therefore still read.
void VideoEsParser::ReadOwnHeaders(const uint8_t* frame, size_t size) {
  // The units before the first picture data; a frame begins with its headers, so this
  // reads a few hundred bytes, never the pictures.
  const uint8_t* end = frame + size;
  const uint8_t* p = frame;
  const uint8_t* unit = nullptr;
  for (;;) {
    const uint8_t* next = nullptr;
    for (const uint8_t* q = p; q + 3 <= end; ++q) {
      // Jumps to the next byte of value 1, then checks for two zeros before it, which is quicker
      // than comparing three bytes at each position.
      q = static_cast<const uint8_t*>(std::memchr(q, 1, static_cast<size_t>(end - q)));
      if (!q)
        break;
      // The first test prevents reads before the buffer; the last ensures that next[0], the unit's
      // type byte, exists.
      if (q >= frame + 2 && q[-1] == 0 && q[-2] == 0 && q + 1 < end) {
        next = q + 1;
        break;
      }
    }
    if (unit) {
      // The unit runs to the next start code (its zeros are left with it: harmless).
      size_t n = static_cast<size_t>((next ? next - 3 : end) - unit);
      OwnHeaderUnit(unit, n);
    }
    if (!next)
      return;
    uint8_t first = next[0];
    // MPEG-2 has the picture header at 00 and slices at 01 to AF; H.264 slices are NAL types 1 to
    // 5, and HEVC picture data is types 0 to 31.
    bool picture = m_Codec == MPEG2  ? (first == 0x00 || (first >= 0x01 && first <= 0xAF))
                   : m_Codec == H264 ? ((first & 0x1F) >= 1 && (first & 0x1F) <= 5)
                                     : ((first >> 1) & 0x3F) <= 31;
    if (picture)
      return;
    unit = next;
    p = next;
  }
}

void VideoEsParser::OwnHeaderUnit(const uint8_t* u, size_t n) {
  // Two adjacent start codes can leave an empty unit, which has no type byte to read.
  if (n < 1)
    return;
  switch (m_Codec) {
  case MPEG2:
    // u[0] is the start code's value, so the MPEG-2 readers get the bytes after it, while the
    // H.264 and HEVC readers get the unit with its NAL header.
    if (u[0] == 0xB3) {
      uint32_t code;
      if (ReadMpeg2AspectCode(u + 1, n - 1, code))
        m_Mpeg2AspectCode = code;
      // MPEG-1 until a sequence extension follows.
      m_Mpeg2Profile = m_Mpeg2Level = 0;
    } else if (u[0] == 0xB5) {
      uint32_t profile, level;
      if (ReadMpeg2ProfileLevel(u + 1, n - 1, profile, level)) {
        m_Mpeg2Profile = profile;
        m_Mpeg2Level = level;
      }
    }
    break;
  case H264:
    // The low five bits are the NAL type: 67 hex gives 7, a sequence parameter set.
    if ((u[0] & 0x1F) == 7) {
      uint32_t w, h;
      if (ReadH264SampleAspect(u, n, w, h)) {
        m_SarW = w;
        m_SarH = h;
      }
    }
    break;
  case HEVC:
    // HEVC keeps the type in bits 1 to 6: 42 hex gives 33, its sequence parameter set. When the
    // read fails, the previous sample aspect stays.
    if (((u[0] >> 1) & 0x3F) == 33) {
      uint32_t w, h;
      if (ReadHevcSampleAspect(u, n, w, h)) {
        m_SarW = w;
        m_SarH = h;
      }
    }
    break;
  default:
    break;
  }
}

}  // namespace DecBridge
