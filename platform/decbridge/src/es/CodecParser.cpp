// libavcodec's parsers behind the elementary-stream readers.
#include "CodecParser.h"

#include <climits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace DecBridge {

namespace {

// Bytes of a PES gathered before they go to the parser.
const size_t kGatherBytes = 64 * 1024;

std::once_flag g_LogOnce;

}  // namespace

CodecParser::CodecParser(int codecId)
    : m_Parser(nullptr), m_Context(nullptr), m_PtsPending(false), m_Pts(0), m_Consumed(0), m_Produced(0) {
  // The stream is outside input: libav's complaints about it would fill the log of every
  // damaged datagram; what matters is counted here instead.
  std::call_once(g_LogOnce, [] { av_log_set_level(AV_LOG_FATAL); });
  AVCodecID id = static_cast<AVCodecID>(codecId);
  if (id == AV_CODEC_ID_NONE)
    return;
  m_Parser = av_parser_init(id);
  m_Context = avcodec_alloc_context3(nullptr);
  if (!m_Parser || !m_Context) {
    av_parser_close(m_Parser);
    avcodec_free_context(&m_Context);
    m_Parser = nullptr;
    return;
  }
  m_Context->codec_type = avcodec_get_type(id);
  m_Context->codec_id = id;
  // The context's default rate would read as the stream's; the parsers fill in what the
  // headers give.
  m_Context->bit_rate = 0;
  // H.264 counts its time in fields, as its decoder does, so a frame rate comes out whole.
  if (id == AV_CODEC_ID_H264)
    m_Context->ticks_per_frame = 2;
  m_Gather.reserve(kGatherBytes);
}

CodecParser::~CodecParser() {
  av_parser_close(m_Parser);
  avcodec_free_context(&m_Context);
}

void CodecParser::StartPes(bool hasPts, uint64_t pts) {
  Flush();
  m_PtsPending = hasPts;
  m_Pts = static_cast<int64_t>(pts);
}

void CodecParser::Discontinuity() {
  Flush();
  m_PtsPending = false;
}

uint32_t CodecParser::PendingBytes() const {
  uint64_t inside = m_Consumed > m_Produced ? m_Consumed - m_Produced : 0;
  inside += m_Gather.size();
  return inside > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(inside);
}

void CodecParser::Parse(const uint8_t* data, size_t size) {
  while (size > 0) {
    int chunk = size > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(size);
    uint8_t* out = nullptr;
    int outSize = 0;
    int64_t pts = m_PtsPending ? m_Pts : AV_NOPTS_VALUE;
    m_PtsPending = false;
    int used = av_parser_parse2(m_Parser, m_Context, &out, &outSize, data, chunk, pts, AV_NOPTS_VALUE, -1);
    if (used < 0 || used > chunk)
      return;
    m_Consumed += static_cast<uint64_t>(used);
    data += used;
    size -= static_cast<size_t>(used);
    if (outSize > 0) {
      m_Produced += static_cast<uint64_t>(outSize);
      OnParsed(out, static_cast<size_t>(outSize), m_Parser->pts == AV_NOPTS_VALUE ? -1 : m_Parser->pts);
    } else if (used == 0) {
      return;  // the parser takes nothing more: never spin on it
    }
  }
}

}  // namespace DecBridge
