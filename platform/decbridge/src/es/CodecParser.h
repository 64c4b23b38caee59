// An elementary stream split into frames by libavcodec's parser for its codec, with the
// codec context that parser fills. The bytes of a PES are gathered and handed to the
// parser whole (or in pieces of the gathering buffer's size), so the parser runs once per
// PES rather than once per packet; Flush hands over what was gathered so far. A frame is
// known complete when the next one begins, as a decoder knows it.
// One parser per PID, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

namespace DecBridge {

class CodecParser {
 public:
  // codecId is libavcodec's AVCodecID; AV_CODEC_ID_NONE gives a parser that reads nothing.
  explicit CodecParser(int codecId);
  virtual ~CodecParser();
  CodecParser(const CodecParser&) = delete;
  CodecParser& operator=(const CodecParser&) = delete;

  // A PES begins: what was gathered goes to the parser; the time stamp belongs to the
  // first frame that starts in this PES.
  void StartPes(bool hasPts, uint64_t pts);
  void Feed(const uint8_t* data, size_t size) {
    if (!m_Parser || size == 0)
      return;
    if (m_Gather.size() + size > m_Gather.capacity())
      Flush();
    if (size > m_Gather.capacity()) {
      Parse(data, size);
      return;
    }
    m_Gather.insert(m_Gather.end(), data, data + size);
  }
  // Hands the gathered bytes to the parser.
  void Flush() {
    if (!m_Gather.empty()) {
      Parse(m_Gather.data(), m_Gather.size());
      m_Gather.clear();
    }
  }
  // Data was lost: what arrived before goes on; the time stamp pending is dropped.
  void Discontinuity();

  bool Gathered() const { return !m_Gather.empty(); }
  // Bytes taken in and not yet handed out as a frame.
  uint32_t PendingBytes() const;

 protected:
  // A whole frame; pts < 0 when none belongs to it.
  virtual void OnParsed(const uint8_t* frame, size_t size, int64_t pts) = 0;

  AVCodecParserContext* m_Parser;
  AVCodecContext* m_Context;

 private:
  void Parse(const uint8_t* data, size_t size);

  std::vector<uint8_t> m_Gather;
  bool m_PtsPending;
  int64_t m_Pts;
  uint64_t m_Consumed;
  uint64_t m_Produced;
};

}  // namespace DecBridge
