// Frame headers of MPEG audio, AC-3/E-AC-3, ADTS and LATM.
#include "AudioEsParser.h"

#include <algorithm>
#include <cstring>

#include "BitReader.h"
#include "decbridge/decbridge.h"

namespace DecBridge {

namespace {

// kbit/s by MPEG version (1, 2/2.5), layer (I, II, III) and index.
const uint16_t kMpaRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
const uint32_t kMpaSampleRates[3] = {44100, 48000, 32000};

// AC-3 nominal rates by frmsizecod / 2 (kbit/s).
const uint16_t kAc3Rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
const uint32_t kAc3SampleRates[3] = {48000, 44100, 32000};
// Full-bandwidth channels by acmod.
const uint8_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

const uint32_t kAacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

uint32_t AacChannels(uint32_t config) { return config <= 6 ? config : config == 7 ? 8 : 0; }

int ReadMpa(const uint8_t* p, size_t n, size_t& need, AudioEsParser::Frame& f) {
  if (n < 4) {
    need = 4;
    return 0;
  }
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
    return -1;
  uint32_t version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint32_t layer = (p[1] >> 1) & 3;    // 3 I, 2 II, 1 III
  uint32_t rateIndex = p[2] >> 4;
  uint32_t srIndex = (p[2] >> 2) & 3;
  uint32_t padding = (p[2] >> 1) & 1;
  uint32_t mode = p[3] >> 6;
  if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
    return -1;
  bool mpeg1 = version == 3;
  uint32_t l = 3 - layer;  // 0 I, 1 II, 2 III
  uint32_t kbps = kMpaRates[mpeg1 ? 0 : 1][l][rateIndex];
  uint32_t sr = kMpaSampleRates[srIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  uint32_t size, samples;
  if (l == 0) {
    size = (12 * kbps * 1000 / sr + padding) * 4;
    samples = 384;
  } else if (l == 2 && !mpeg1) {
    size = 72 * kbps * 1000 / sr + padding;
    samples = 576;
  } else {
    size = 144 * kbps * 1000 / sr + padding;
    samples = 1152;
  }
  if (size < 4)
    return -1;
  f.size = size;
  f.samples = samples;
  f.header.valid = true;
  f.header.format = mpeg1 ? DB_ACODEC_MPEG1 : DB_ACODEC_MPEG2;
  f.header.sampleRate = sr;
  f.header.channels = mode == 3 ? 1 : 2;
  f.header.nominalBitRate = kbps * 1000ull;
  return 1;
}

int ReadAc3(const uint8_t* p, size_t n, size_t& need, AudioEsParser::Frame& f) {
  if (n < 8) {
    need = 8;
    return 0;
  }
  if (p[0] != 0x0B || p[1] != 0x77)
    return -1;
  uint32_t bsid = p[5] >> 3;
  if (bsid <= 10) {
    BitReader br(p + 4, n - 4);
    uint32_t fscod = br.Bits(2);
    uint32_t frmsizecod = br.Bits(6);
    br.Skip(5 + 3);  // bsid, bsmod
    uint32_t acmod = br.Bits(3);
    if (fscod == 3 || frmsizecod > 37)
      return -1;
    if ((acmod & 1) && acmod != 1)
      br.Skip(2);
    if (acmod & 4)
      br.Skip(2);
    if (acmod == 2)
      br.Skip(2);
    uint32_t lfe = br.Bit();
    uint32_t kbps = kAc3Rates[frmsizecod / 2];
    uint32_t sr = kAc3SampleRates[fscod];
    uint32_t words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3 : kbps * 1536000 / 44100 / 16 + (frmsizecod & 1);
    f.size = words * 2;
    f.samples = 1536;
    f.header.valid = true;
    f.header.format = DB_ACODEC_AC3;
    f.header.sampleRate = sr;
    f.header.channels = kAc3Channels[acmod] + lfe;
    f.header.nominalBitRate = kbps * 1000ull;
    return 1;
  }
  if (bsid < 11 || bsid > 16)
    return -1;
  BitReader br(p + 2, n - 2);
  uint32_t strmtyp = br.Bits(2);
  uint32_t substream = br.Bits(3);
  uint32_t frmsiz = br.Bits(11);
  uint32_t fscod = br.Bits(2);
  uint32_t sr, blocks;
  if (fscod == 3) {
    uint32_t fscod2 = br.Bits(2);
    if (fscod2 == 3)
      return -1;
    sr = kAc3SampleRates[fscod2] / 2;
    blocks = 6;
  } else {
    const uint32_t kBlocks[4] = {1, 2, 3, 6};
    blocks = kBlocks[br.Bits(2)];
    sr = kAc3SampleRates[fscod];
  }
  uint32_t acmod = br.Bits(3);
  uint32_t lfe = br.Bit();
  if (strmtyp == 3)
    return -1;
  f.size = (frmsiz + 1) * 2;
  f.samples = blocks * 256;
  f.counted = strmtyp != 1 && substream == 0;
  f.header.valid = true;
  f.header.format = DB_ACODEC_EAC3;
  f.header.sampleRate = sr;
  f.header.channels = kAc3Channels[acmod] + lfe;
  // The frame size is fixed by the encoder's rate, so the headers give it.
  f.header.nominalBitRate = static_cast<uint64_t>(f.size) * 8 * sr / f.samples;
  return 1;
}

int ReadAdts(const uint8_t* p, size_t n, size_t& need, AudioEsParser::Frame& f) {
  if (n < 7) {
    need = 7;
    return 0;
  }
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
    return -1;
  uint32_t srIndex = (p[2] >> 2) & 0x0F;
  uint32_t channels = ((p[2] & 1) << 2) | (p[3] >> 6);
  uint32_t length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
  uint32_t blocks = (p[6] & 3) + 1;
  uint32_t headerSize = (p[1] & 1) ? 7 : 9;
  if (srIndex >= 13 || length < headerSize)
    return -1;
  f.size = length;
  f.samples = 1024 * blocks;
  f.header.valid = true;
  f.header.format = DB_ACODEC_AAC;
  f.header.sampleRate = kAacSampleRates[srIndex];
  f.header.channels = AacChannels(channels);
  return 1;
}

uint32_t LatmValue(BitReader& br) {
  uint32_t bytes = br.Bits(2);
  uint32_t value = 0;
  for (uint32_t i = 0; i <= bytes; ++i)
    value = (value << 8) | br.Bits(8);
  return value;
}

// AudioSpecificConfig: sample rate (the SBR output rate when signalled) and channels.
bool ReadAudioSpecificConfig(BitReader& br, uint32_t& sampleRate, uint32_t& channels) {
  uint32_t aot = br.Bits(5);
  if (aot == 31)
    aot = 32 + br.Bits(6);
  uint32_t srIndex = br.Bits(4);
  uint32_t sr = srIndex == 15 ? br.Bits(24) : srIndex < 13 ? kAacSampleRates[srIndex] : 0;
  uint32_t config = br.Bits(4);
  if (aot == 5 || aot == 29) {
    uint32_t ext = br.Bits(4);
    sr = ext == 15 ? br.Bits(24) : ext < 13 ? kAacSampleRates[ext] : 0;
  }
  if (br.Overrun() || sr == 0)
    return false;
  sampleRate = sr;
  channels = AacChannels(config);
  return true;
}

int ReadLatm(const uint8_t* p, size_t n, size_t& need, AudioEsParser::Frame& f, const AudioHeader& last) {
  if (n < 3) {
    need = 3;
    return 0;
  }
  if (p[0] != 0x56 || (p[1] & 0xE0) != 0xE0)
    return -1;
  uint32_t length = ((p[1] & 0x1F) << 8) | p[2];
  uint32_t size = 3 + length;
  size_t wanted = std::min<size_t>(size, 24);
  if (n < wanted) {
    need = wanted;
    return 0;
  }
  f.size = size;
  f.header = last;
  BitReader br(p + 3, wanted - 3);
  uint32_t subFrames = 1;
  if (!br.Bit()) {  // useSameStreamMux 0: a StreamMuxConfig follows
    uint32_t version = br.Bit();
    uint32_t versionA = version ? br.Bit() : 0;
    if (versionA)
      return -1;
    if (version)
      LatmValue(br);
    br.Bit();  // allStreamsSameTimeFraming
    subFrames = br.Bits(6) + 1;
    br.Skip(4 + 3);  // numProgram, numLayer
    if (version)
      LatmValue(br);  // ascLen
    uint32_t sr = 0, channels = 0;
    if (!ReadAudioSpecificConfig(br, sr, channels))
      return -1;
    f.header.valid = true;
    f.header.format = DB_ACODEC_AAC_LATM;
    f.header.sampleRate = sr;
    f.header.channels = channels;
  } else if (!last.valid) {
    return -1;  // no configuration seen yet
  }
  f.samples = 1024 * subFrames;
  return 1;
}

}  // namespace

AudioEsParser::AudioEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink)
    : m_Codec(codec),
      m_Pid(pid),
      m_Sink(sink),
      m_HeadLen(0),
      m_Remaining(0),
      m_FrameBytes(0),
      m_FrameCounted(false),
      m_FrameHasPts(false),
      m_FramePts(0),
      m_PendingPts(false),
      m_PendingPtsValue(0),
      m_TotalBytes(0),
      m_TotalSamples(0)
{
}

int AudioEsParser::ReadHeader(Codec_e codec, const uint8_t* p, size_t n, size_t& need, Frame& frame) {
  switch (codec) {
  case MPEG_AUDIO: return ReadMpa(p, n, need, frame);
  case AC3: return ReadAc3(p, n, need, frame);
  case ADTS: return ReadAdts(p, n, need, frame);
  default: return -1;
  }
}

void AudioEsParser::StartPes(bool hasPts, uint64_t pts) {
  m_PendingPts = hasPts;
  m_PendingPtsValue = pts;
}

void AudioEsParser::Discontinuity() {
  m_HeadLen = 0;
  m_Remaining = 0;
  m_FrameBytes = 0;
}

void AudioEsParser::FrameStarts(const Frame& frame) {
  if (frame.header.valid) {
    bool changed = frame.header.format != m_Header.format || frame.header.sampleRate != m_Header.sampleRate;
    AudioHeader h = frame.header;
    if (changed) {
      m_TotalBytes = 0;
      m_TotalSamples = 0;
    }
    h.measuredBitRate = m_Header.measuredBitRate;
    if (frame.counted || !m_Header.valid)
      m_Header = h;
  }
  m_FrameCounted = frame.counted;
  m_FrameHasPts = m_PendingPts;
  m_FramePts = m_PendingPtsValue;
  m_PendingPts = false;
  if (frame.counted) {
    m_TotalBytes += frame.size;
    m_TotalSamples += frame.samples;
    if (m_TotalSamples && m_Header.sampleRate)
      m_Header.measuredBitRate = m_TotalBytes * 8 * m_Header.sampleRate / m_TotalSamples;
  }
}

void AudioEsParser::FrameEnds() {
  if (m_FrameCounted) {
    FrameDone done;
    done.bytes = m_FrameBytes;
    done.hasPts = m_FrameHasPts;
    done.pts = m_FramePts;
    m_Sink->OnAudioFrame(m_Pid, done);
  }
  m_FrameBytes = 0;
}

void AudioEsParser::Feed(const uint8_t* data, size_t size) {
  if (m_Codec == OTHER)
    return;
  const uint8_t sync = m_Codec == AC3 ? 0x0B : m_Codec == LATM ? 0x56 : 0xFF;
  while (size > 0) {
    if (m_Remaining > 0) {
      uint32_t take = static_cast<uint32_t>(std::min<size_t>(m_Remaining, size));
      m_Remaining -= take;
      m_FrameBytes += take;
      data += take;
      size -= take;
      if (m_Remaining == 0)
        FrameEnds();
      continue;
    }
    if (m_HeadLen == 0) {
      const uint8_t* s = static_cast<const uint8_t*>(std::memchr(data, sync, size));
      if (!s)
        return;
      size -= static_cast<size_t>(s - data);
      data = s;
    }
    // Gather the header's bytes, then read it.
    size_t need = 0;
    Frame frame;
    int r;
    for (;;) {
      r = m_Codec == LATM ? ReadLatm(m_Head, m_HeadLen, need, frame, m_Header)
                          : ReadHeader(m_Codec, m_Head, m_HeadLen, need, frame);
      if (r != 0 || size == 0)
        break;
      size_t take = std::min(size, std::min(need, sizeof m_Head) - m_HeadLen);
      if (take == 0) {
        r = -1;
        break;
      }
      std::memcpy(m_Head + m_HeadLen, data, take);
      m_HeadLen += take;
      data += take;
      size -= take;
    }
    if (r == 0)
      return;  // the rest of the header comes with the next bytes
    if (r < 0) {
      // No frame here: look for the next sync byte after this one.
      const uint8_t* s = static_cast<const uint8_t*>(std::memchr(m_Head + 1, sync, m_HeadLen - 1));
      size_t keep = s ? m_HeadLen - static_cast<size_t>(s - m_Head) : 0;
      std::memmove(m_Head, m_Head + m_HeadLen - keep, keep);
      m_HeadLen = keep;
      continue;
    }
    FrameStarts(frame);
    if (frame.size < m_HeadLen) {
      // The header's bytes run into the next frame: hand them back.
      size_t extra = m_HeadLen - frame.size;
      m_FrameBytes = frame.size;
      std::memmove(m_Head, m_Head + frame.size, extra);
      m_HeadLen = extra;
      FrameEnds();
      continue;
    }
    m_FrameBytes = static_cast<uint32_t>(m_HeadLen);
    m_Remaining = frame.size - static_cast<uint32_t>(m_HeadLen);
    m_HeadLen = 0;
    if (m_Remaining == 0)
      FrameEnds();
  }
}

}  // namespace DecBridge
