// Frames and stream values of MPEG audio, AC-3/E-AC-3, ADTS and LATM from libavcodec's
// parsers, with the few header fields those parsers keep to themselves.
#include "AudioEsParser.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "BitReader.h"
#include "decbridge/decbridge.h"

namespace DecBridge {

namespace {

// Turns the frames that CodecParser cuts from one PID into an AudioHeader, a running bit rate and
// one sink call per frame. The base class calls OnParsed, which takes the values from the codec
// context or from the Read functions here, depending on the codec. They go into a copy of m_Header
// that is stored only when the frame's header was read, so an unreadable frame leaves the last
// good values standing. Frames before the first readable header are dropped.
const uint32_t kAacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
// Full-bandwidth channels by acmod.
const uint8_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Configurations 1 to 6 are the channel count itself and 7 means 8 channels; 0 and values above 7
// give 0, no count known from this field.
uint32_t AacChannels(uint32_t config) { return config <= 6 ? config : config == 7 ? 8 : 0; }

int CodecId(AudioEsParser::Codec_e codec) {
  switch (codec) {
  case AudioEsParser::MPEG_AUDIO: return AV_CODEC_ID_MP2;
  case AudioEsParser::AC3: return AV_CODEC_ID_AC3;  // its parser reads E-AC-3 too
  case AudioEsParser::ADTS: return AV_CODEC_ID_AAC;
  case AudioEsParser::LATM: return AV_CODEC_ID_AAC_LATM;
  // Without a codec id the base class creates no parser and Feed drops the bytes, so OnParsed
  // never runs for OTHER.
  default: return AV_CODEC_ID_NONE;
  }
}

// The two-bit prefix is the number of bytes less one: prefix 1, then 01 02, gives 258. ReadLatm
// discards the value but must read it to stay aligned.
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
  // For these types a second index follows the channel configuration and replaces the first rate:
  // index 6 (24000), then 3, gives 48000.
  if (aot == 5 || aot == 29) {
    uint32_t ext = br.Bits(4);
    sr = ext == 15 ? br.Bits(24) : ext < 13 ? kAacSampleRates[ext] : 0;
  }
  // The rate test alone would miss a truncated header: bits past the end read as 0, and index 0 is
  // a valid 96000.
  if (br.Overrun() || sr == 0)
    return false;
  sampleRate = sr;
  channels = AacChannels(config);
  return true;
}

}  // namespace

bool AudioEsParser::ReadAdts(const uint8_t* p, size_t n, OwnValues& v) {
  // The mask ignores the MPEG version and CRC bits but requires layer 0: F1 and F9 pass, while FD,
  // MPEG audio Layer II, fails.
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
    return false;
  uint32_t srIndex = (p[2] >> 2) & 0x0F;
  if (srIndex >= 13)
    return false;
  v.sampleRate = kAacSampleRates[srIndex];
  // The configuration straddles two bytes: a low bit of 0 in p[2] and 80 in p[3] give 2, stereo.
  v.channels = AacChannels(((p[2] & 1) << 2) | (p[3] >> 6));
  v.samples = 1024 * ((p[6] & 3) + 1u);
  return true;
}

bool AudioEsParser::ReadLatm(const uint8_t* p, size_t n, const OwnValues& last, OwnValues& v) {
  if (n < 4 || p[0] != 0x56 || (p[1] & 0xE0) != 0xE0)
    return false;
  // The 11-bit sync word and 13-bit length fill the first three bytes, so the multiplex bits start
  // at the fourth.
  BitReader br(p + 3, n - 3);
  uint32_t subFrames = 1;
  v = last;
  if (!br.Bit()) {  // useSameStreamMux 0: a StreamMuxConfig follows
    uint32_t version = br.Bit();
    uint32_t versionA = version ? br.Bit() : 0;
    if (versionA)
      return false;
    if (version)
      LatmValue(br);
    br.Bit();  // allStreamsSameTimeFraming
    subFrames = br.Bits(6) + 1;
    br.Skip(4 + 3);  // numProgram, numLayer
    if (version)
      LatmValue(br);  // ascLen
    if (!ReadAudioSpecificConfig(br, v.sampleRate, v.channels))
      return false;
  } else if (last.sampleRate == 0) {
    return false;  // no configuration seen yet
  }
  v.samples = 1024 * subFrames;
  return true;
}

bool AudioEsParser::ReadEac3Channels(const uint8_t* p, size_t n, uint32_t& channels) {
  if (n < 6 || p[0] != 0x0B || p[1] != 0x77)
    return false;
  BitReader br(p + 2, n - 2);
  br.Skip(2 + 3 + 11);  // strmtyp, substreamid, frmsiz
  br.Skip(2 + 2);  // fscod, fscod2 or numblkscod
  uint32_t acmod = br.Bits(3);
  uint32_t lfe = br.Bit();
  // acmod 7 with the LFE bit set gives 5 + 1 = 6 channels.
  channels = kAc3Channels[acmod] + lfe;
  return !br.Overrun();
}

AudioEsParser::AudioEsParser(Codec_e codec, uint16_t pid, IFrameSink* sink)
    : CodecParser(CodecId(codec)), m_Codec(codec), m_Pid(pid), m_Sink(sink), m_TotalBytes(0), m_TotalSamples(0) {}

void AudioEsParser::OnParsed(const uint8_t* frame, size_t size, int64_t pts) {
  const AVCodecContext& c = *m_Context;
  AudioHeader h = m_Header;
  uint32_t samples = m_Parser->duration > 0 ? static_cast<uint32_t>(m_Parser->duration) : 0;
  bool read = false;
  switch (m_Codec) {
  case MPEG_AUDIO:
    if (c.sample_rate > 0 && c.ch_layout.nb_channels > 0) {
      read = true;
      h.sampleRate = static_cast<uint32_t>(c.sample_rate);
      h.channels = static_cast<uint32_t>(c.ch_layout.nb_channels);
      // MPEG-2's half (and MPEG-2.5's quarter) rates.
      h.format = h.sampleRate >= 32000 ? DB_ACODEC_MPEG1 : DB_ACODEC_MPEG2;
      h.nominalBitRate = c.bit_rate > 0 ? static_cast<uint64_t>(c.bit_rate) : 0;
    }
    break;
  case AC3:
    if (c.sample_rate > 0) {
      h.sampleRate = static_cast<uint32_t>(c.sample_rate);
      if (c.codec_id == AV_CODEC_ID_EAC3) {
        uint32_t channels = 0;
        // samples must be positive because the rate below divides by it: 768 bytes with 1536
        // samples at 48000 Hz give 192000 bit/s.
        read = ReadEac3Channels(frame, size, channels) && samples > 0;
        if (read) {
          h.format = DB_ACODEC_EAC3;
          h.channels = channels;
          // The frame size is fixed by the encoder's rate, so the headers give it.
          h.nominalBitRate = static_cast<uint64_t>(size) * 8 * h.sampleRate / samples;
        }
      } else if (c.ch_layout.nb_channels > 0) {
        read = true;
        h.format = DB_ACODEC_AC3;
        h.channels = static_cast<uint32_t>(c.ch_layout.nb_channels);
        h.nominalBitRate = c.bit_rate > 0 ? static_cast<uint64_t>(c.bit_rate) : 0;
      }
    }
    break;
  case ADTS: {
    OwnValues v;
    read = ReadAdts(frame, size, v);
    if (read) {
      h.format = DB_ACODEC_AAC;
      h.sampleRate = v.sampleRate;
      h.channels = v.channels;
      h.nominalBitRate = 0;
      samples = v.samples;
    }
    break;
  }
  case LATM: {
    OwnValues v;
    read = ReadLatm(frame, size, m_Latm, v);
    if (read) {
      // Kept for later frames that set useSameStreamMux and carry no configuration themselves.
      m_Latm = v;
      h.format = DB_ACODEC_AAC_LATM;
      h.sampleRate = v.sampleRate;
      h.channels = v.channels;
      h.nominalBitRate = 0;
      samples = v.samples;
    }
    break;
  }
  default:
    break;
  }
  if (!read) {
    if (!m_Header.valid)
      return;  // nothing of this stream understood yet: no frame to count
  } else {
    // The totals are only meaningful at one format and sample rate, so a change of either restarts
    // the measurement; a change of channels alone does not.
    if (!m_Header.valid || h.format != m_Header.format || h.sampleRate != m_Header.sampleRate) {
      m_TotalBytes = 0;
      m_TotalSamples = 0;
    }
    h.valid = true;
    m_Header = h;
  }
  if (samples > 0) {
    m_TotalBytes += size;
    m_TotalSamples += samples;
    if (m_Header.sampleRate)
      m_Header.measuredBitRate = m_TotalBytes * 8 * m_Header.sampleRate / m_TotalSamples;
  }
  FrameDone done;
  done.bytes = static_cast<uint32_t>(size);
  done.hasPts = pts >= 0;
  done.pts = pts >= 0 ? static_cast<uint64_t>(pts) : 0;
  m_Sink->OnAudioFrame(m_Pid, done);
}

}  // namespace DecBridge
