// Transport-stream demultiplexing: sync, continuity, PSI/SI sections, PES headers.
#include "TsAnalyzer.h"

#include <algorithm>
#include <cstring>

#include "vireo/Demultiplexer.h"
#include "vireo/Pat.h"
#include "vireo/PsiAccess.h"

namespace DecBridge {

namespace {

// Cuts a buffer into 188-byte packets, shows each non-null one to the container's demultiplexer,
// then passes the payload of known audio and video PIDs through continuity and PES checks into
// their parsers. Table callbacks run inside that demultiplexer call; they update the program list
// and raise m_RebuildPending, and FeedPackets swaps the per-PID states once the packet is done.
// m_States owns those states, while m_Index and m_Gathering hold plain pointers into it and must
// change with it. Completed frames come back through OnVideoFrame and OnAudioFrame, which look up
// the parser and call the listener.
const size_t kPacket = 188;
const uint16_t kNullPid = 0x1FFF;

// Stream ids whose PES packets carry no optional header.
bool PlainPesStream(uint8_t id) {
  // For these ids EsPayload takes the payload from byte 6; other ids need at least 9 header bytes.
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

// Cuts the name to size - 1 bytes, so the zero fill always leaves a terminator: an 8-byte field
// keeps 7 bytes of a longer name. size must be at least 1, or size - 1 wraps.
void CopyName(char* field, size_t size, const std::string& name) {
  std::memset(field, 0, size);
  std::memcpy(field, name.data(), std::min(name.size(), size - 1));
}

}  // namespace

// An elementary stream of the programs.
struct TsAnalyzer::PidState {
  uint16_t pid = 0;
  // False until the first packet with payload, whose counter is accepted whatever its value.
  bool ccValid = false;
  uint8_t lastCc = 0;
  Stream stream;
  std::unique_ptr<VideoEsParser> video;
  std::unique_ptr<AudioEsParser> audio;
  // Not owned: points into video or audio, so it lives as long as they do.
  CodecParser* parser = nullptr;  // the one of the two
  bool inPes = false;
  bool gathering = false;  // listed for the flush at the end of the batch

  // Payload is ignored from here until the next unit start. The continuity state is left alone, as
  // the caller decides whether the packet's counter is taken over.
  void Lost() {
    inPes = false;
    if (parser)
      parser->Discontinuity();
  }
};

TsAnalyzer::TsAnalyzer(IListener* listener) : m_Listener(listener), m_RebuildPending(false) {
  m_Index.fill(nullptr);
  NewContainer();
}

// Defined here because destroying m_States needs the complete PidState, which the header only
// declares.
TsAnalyzer::~TsAnalyzer() {}

// A fresh container knows no tables and no subscribers, so both callbacks are bound again each
// time.
void TsAnalyzer::NewContainer() {
  m_Container.reset(new Vireo::TsContainer(m_Schedule, Vireo::TsContainer::PacketHook_t(), true, true, false));
  m_Container->GetPsiAccess().Subscribe(
      Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
      XP::INTERNAL::GetFunctorFactory(&TsAnalyzer::OnPat).Bind<&TsAnalyzer::OnPat>(this));
  m_Container->SubscribeProgramMap(
      XP::INTERNAL::GetFunctorFactory(&TsAnalyzer::OnProgramMap).Bind<&TsAnalyzer::OnProgramMap>(this));
}

// Must not be called from a listener's frame callback: the parser reporting the frame, and the
// list FlushGathered walks, would be destroyed under their callers.
void TsAnalyzer::Reset() {
  // The counts of the container going away stay in the totals.
  m_TableCounters = TableCounters();
  // Comes after the sum above, which reads the old container. With 3 CRC errors carried and 2 in
  // the container, 5 are carried on.
  NewContainer();
  m_Gathering.clear();
  m_States.clear();
  m_Index.fill(nullptr);
  m_Programs.clear();
  m_PatOrder.clear();
  m_RebuildPending = false;
}

InputCounters TsAnalyzer::TableCounters() const {
  typedef Vireo::Demultiplexer D;
  D::Counters_t t = m_Container->GetDemultiplexer()->GetCounters();
  // Starts from the carried counts, so the result is a running total that Reset can store back.
  InputCounters c = m_TableCounters;
  c.crcErrors += t[D::COUNT_CRC_ERRORS];
  // Four kinds of malformed section are reported as one number.
  c.lengthErrors += t[D::COUNT_SECTIONS_TOO_LONG] + t[D::COUNT_CUT_SECTIONS] + t[D::COUNT_POINTER_ERRORS] +
                    t[D::COUNT_MALFORMED_SECTIONS];
  c.continuityErrors += t[D::COUNT_CONTINUITY_ERRORS];
  c.transportErrors += t[D::COUNT_ERROR_INDICATOR];
  return c;
}

// Adds the table side to the elementary side. The three datagram fields stay 0, since the analyzer
// does not count them.
InputCounters TsAnalyzer::Counters() const {
  InputCounters c = m_Counters;
  InputCounters t = TableCounters();
  c.crcErrors += t.crcErrors;
  c.lengthErrors += t.lengthErrors;
  c.continuityErrors += t.continuityErrors;
  c.transportErrors += t.transportErrors;
  return c;
}

// Nothing is carried over between calls: of 400 bytes, two packets are read and the last 24 are
// dropped. A packet split over two calls is therefore lost.
void TsAnalyzer::FeedPackets(const uint8_t* data, size_t size) {
  // A packet is taken where its sync byte is followed by the next packet's (or ends the
  // data). After a loss the sync bytes of two more packets must follow: a stray 0x47
  // seldom repeats twice at a packet's distance.
  auto synced = [&](size_t j, size_t following) {
    // The bound keeps reads inside the data and asks nothing of a packet that does not fit whole.
    // With size 376, j = 188 checks its own byte and stops, as the next packet would end at 564.
    for (size_t k = 0; k <= following && j + (k + 1) * kPacket <= size; ++k)
      if (data[j + k * kPacket] != 0x47)
        return false;
    return true;
  };
  size_t i = 0;
  while (i + kPacket <= size) {
    if (!synced(i, 1)) {
      // Counted once per loss, not per byte skipped.
      ++m_Counters.resyncs;
      size_t j = i + 1;
      // If no position fits, j ends where less than a packet remains, which also ends the outer
      // loop.
      while (j + kPacket <= size && !synced(j, 2))
        ++j;
      i = j;
      continue;
    }
    ProcessPacket(data + i);
    i += kPacket;
    if (m_RebuildPending) {
      // Flushed first, because Rebuild empties the list and may destroy the parsers on it; their
      // last frames also need the old m_Index to reach the listener.
      FlushGathered();
      Rebuild();
    }
  }
  FlushGathered();
}

void TsAnalyzer::FlushGathered() {
  // A frame completed in this batch is reported before the batch returns.
  for (PidState* s : m_Gathering) {
    s->gathering = false;
    s->parser->Flush();
  }
  m_Gathering.clear();
}

void TsAnalyzer::ProcessPacket(const uint8_t* p) {
  ++m_Counters.packets;
  // 13 bits, at most 8191, so m_Index with its 8192 entries needs no range check. Bytes 0x41 0x00
  // give PID 0x100.
  uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid == kNullPid)
    return;
  // The table side takes what it wants (a look-up for other PIDs); a view, not a copy.
  m_Container->GetDemultiplexer()->PutTsPacket(
      Vireo::TsPacket(XP::CSlice<unsigned char>(const_cast<uint8_t*>(p), static_cast<unsigned int>(kPacket))));
  // Looked up after the table side has run; a PID without a state takes no part in the continuity
  // check below.
  PidState* s = m_Index[pid];
  if (!s)
    return;
  // The header of a flagged packet is not relied on, so lastCc stays: after counter 4 and a
  // flagged 5, a 6 counts as a continuity error too.
  if (p[1] & 0x80) {
    ++m_Counters.transportErrors;
    s->Lost();
    return;
  }
  uint8_t afc = (p[3] >> 4) & 3;
  uint8_t cc = p[3] & 0x0F;
  size_t offset = 4;
  bool discontinuity = false;
  if (afc & 2) {
    uint8_t length = p[4];
    // 183 is what remains after the 4 header bytes and the length byte; more would put the payload
    // past the packet.
    if (length > 183) {
      s->Lost();
      return;
    }
    // The flags byte exists only when the length is above 0. A flagged discontinuity lets the
    // counter jump without an error.
    discontinuity = length > 0 && (p[5] & 0x80);
    offset = 5 + length;
  }
  if (!(afc & 1) || offset >= kPacket)
    return;  // no payload: the counter does not move
  if (s->ccValid && !discontinuity) {
    // Tested before the gap, since a repeated counter is not the successor and would count as an
    // error.
    if (cc == s->lastCc)
      return;  // a duplicate packet
    // The mask wraps 15 to 0. After a gap the packet still goes on to EsPayload, where it is used
    // only if it starts a unit.
    if (cc != ((s->lastCc + 1) & 0x0F)) {
      ++m_Counters.continuityErrors;
      s->Lost();
    }
  }
  s->ccValid = true;
  s->lastCc = cc;
  EsPayload(*s, p + offset, kPacket - offset, (p[1] & 0x40) != 0);
}

// Keeps just the order; the programs themselves change when OnProgramMap next runs.
void TsAnalyzer::OnPat(const Vireo::SectionList& list) {
  Vireo::Pat pat(list);
  m_PatOrder.clear();
  for (unsigned int i = 0; i < pat.GetProgramCount(); ++i)
    if (pat.GetProgramNumberFromIndex(i) != 0)
      m_PatOrder.push_back(pat.GetProgramNumberFromIndex(i));
}

void TsAnalyzer::OnProgramMap(const Vireo::TsContainer::ProgramMap_t& map) {
  // The programs in the order of the PAT (the map is by number).
  std::vector<Program> programs;
  for (uint16_t number : m_PatOrder) {
    auto found = map.find(number);
    // A program the PAT lists but the map lacks is left out.
    if (found == map.end())
      continue;
    const Vireo::Program& in = found->second;
    Program program;
    program.number = number;
    program.pmtPid = static_cast<uint16_t>(in.pmtPid);
    program.pcrPid = static_cast<uint16_t>(in.pcrPid);
    program.hasPmt = !in.streams.empty();
    program.name = in.serviceName;
    for (const Vireo::Program::Stream_t& s : in.streams) {
      Stream stream;
      stream.pid = static_cast<uint16_t>(s.pid);
      stream.type = s.type;
      stream.isoType = Vireo::Program::ToIsoStreamType(s.type);
      program.streams.push_back(stream);
    }
    programs.push_back(program);
  }
  m_Programs.swap(programs);
  // Called from inside PutTsPacket, so the states are left for FeedPackets to replace between
  // packets.
  m_RebuildPending = true;
}

void TsAnalyzer::EsPayload(PidState& s, const uint8_t* p, size_t n, bool unitStart) {
  if (unitStart) {
    s.inPes = false;
    // Needs the start code and the 6 fixed bytes. The PES length in them is not used: a PES lasts
    // until the next unit start or a loss.
    if (n < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
      ++m_Counters.pesHeaderErrors;
      s.Lost();
      return;
    }
    size_t start = 6;
    bool hasPts = false;
    uint64_t pts = 0;
    if (!PlainPesStream(p[3])) {
      // The header is 9 bytes plus p[8]: 5 gives 14, while 250 gives 259, more than the 184 a
      // packet can hold.
      if (n < 9 || 9u + p[8] > n) {
        // The header runs past its packet: this PES is not followed.
        ++m_Counters.pesHeaderErrors;
        s.Lost();
        return;
      }
      if ((p[7] & 0x80) && p[8] >= 5) {
        const uint8_t* t = p + 9;
        // Joins 3, 8, 7, 8 and 7 bits into the 33-bit PTS, skipping the marker bits. Bytes 21 00
        // 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second at 90 kHz. The casts keep the
        // high bits from overflowing an int.
        pts = (static_cast<uint64_t>((t[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(t[1]) << 22) |
              (static_cast<uint64_t>(t[2] >> 1) << 15) | (static_cast<uint64_t>(t[3]) << 7) | (t[4] >> 1);
        hasPts = true;
      }
      start = 9u + p[8];
    }
    s.inPes = true;
    if (s.parser)
      s.parser->StartPes(hasPts, pts);
    p += start;
    n -= start;
  }
  // Also drops bytes before the first unit start, and a packet filled exactly by its PES header.
  if (!s.inPes || !s.parser || n == 0)
    return;
  s.parser->Feed(p, n);
  // The flag keeps a stream from being listed twice before the next flush.
  if (!s.gathering && s.parser->Gathered()) {
    s.gathering = true;
    m_Gathering.push_back(&s);
  }
}

void TsAnalyzer::Rebuild() {
  m_RebuildPending = false;
  std::map<uint16_t, std::unique_ptr<PidState>> states;
  for (const Program& program : m_Programs) {
    for (const Stream& stream : program.streams) {
      bool video = Vireo::Program::IsVideoType(stream.type);
      bool audio = Vireo::Program::IsAudioType(stream.type);
      // A PID shared by programs gets one state, from the first program listing it.
      if ((!video && !audio) || states.count(stream.pid))
        continue;
      std::unique_ptr<PidState>& s = states[stream.pid];
      auto old = m_States.find(stream.pid);
      // An unchanged stream keeps its parser, counter and half-read PES across a table update; a
      // new type on the PID starts afresh. The move leaves a null in m_States, not met again
      // because states.count skips the PID next time.
      if (old != m_States.end() && old->second->stream.type == stream.type) {
        s = std::move(old->second);
        continue;
      }
      s.reset(new PidState);
      s->pid = stream.pid;
      s->stream = stream;
      if (video) {
        VideoEsParser::Codec_e codec = stream.type == Vireo::Program::STREAM_TYPE_MPEG2_VIDEO ? VideoEsParser::MPEG2
                                       : stream.type == Vireo::Program::STREAM_TYPE_H264    ? VideoEsParser::H264
                                       : stream.type == Vireo::Program::STREAM_TYPE_HEVC    ? VideoEsParser::HEVC
                                                                                             : VideoEsParser::OTHER;
        s->video.reset(new VideoEsParser(codec, stream.pid, this));
        s->parser = s->video.get();
      } else {
        AudioEsParser::Codec_e codec;
        switch (stream.type) {
        case Vireo::Program::STREAM_TYPE_MPEG1_AUDIO:
        case Vireo::Program::STREAM_TYPE_MPEG2_AUDIO: codec = AudioEsParser::MPEG_AUDIO; break;
        case Vireo::Program::STREAM_TYPE_AAC: codec = AudioEsParser::ADTS; break;
        case Vireo::Program::STREAM_TYPE_AAC_LATM: codec = AudioEsParser::LATM; break;
        case Vireo::Program::STREAM_TYPE_AC3:
        case Vireo::Program::STREAM_TYPE_EAC3: codec = AudioEsParser::AC3; break;
        default: codec = AudioEsParser::OTHER; break;
        }
        s->audio.reset(new AudioEsParser(codec, stream.pid, this));
        s->parser = s->audio.get();
      }
    }
  }
  // The old states now sit in the local map and die on return, after m_Index has stopped pointing
  // at them.
  m_States.swap(states);
  m_Gathering.clear();
  // Each stream is listed at most once, so EsPayload's push_back does not reallocate.
  m_Gathering.reserve(m_States.size());
  m_Index.fill(nullptr);
  for (auto& entry : m_States)
    m_Index[entry.first] = entry.second.get();
}

std::string TsAnalyzer::ServiceName(uint16_t serviceNumber) const {
  for (const Program& program : m_Programs)
    if (program.number == serviceNumber)
      return program.name;
  return std::string();
}

const VideoEsParser* TsAnalyzer::Video(uint16_t pid) const {
  // The mask keeps any 16-bit value inside the array. The parser returned lasts until Reset or a
  // rebuild that drops its stream.
  const PidState* s = m_Index[pid & 0x1FFF];
  return s ? s->video.get() : nullptr;
}

const AudioEsParser* TsAnalyzer::Audio(uint16_t pid) const {
  const PidState* s = m_Index[pid & 0x1FFF];
  return s ? s->audio.get() : nullptr;
}

// Knows only audio and video streams; another stream of a program also yields the default.
TsAnalyzer::Stream TsAnalyzer::StreamOf(uint16_t pid) const {
  const PidState* s = m_Index[pid & 0x1FFF];
  return s ? s->stream : Stream();
}

int TsAnalyzer::VideoCodecOf(Vireo::Program::StreamType_e type) {
  switch (type) {
  case Vireo::Program::STREAM_TYPE_MPEG2_VIDEO: return DB_VCODEC_MPEG2;
  case Vireo::Program::STREAM_TYPE_H264: return DB_VCODEC_H264;
  case Vireo::Program::STREAM_TYPE_HEVC: return DB_VCODEC_HEVC;
  case Vireo::Program::STREAM_TYPE_AVS: return DB_VCODEC_AVS;
  default: return -1;
  }
}

int TsAnalyzer::AudioCodecOf(Vireo::Program::StreamType_e type) {
  switch (type) {
  case Vireo::Program::STREAM_TYPE_MPEG1_AUDIO: return DB_ACODEC_MPEG1;
  case Vireo::Program::STREAM_TYPE_MPEG2_AUDIO: return DB_ACODEC_MPEG2;
  case Vireo::Program::STREAM_TYPE_AAC: return DB_ACODEC_AAC;
  case Vireo::Program::STREAM_TYPE_AAC_LATM: return DB_ACODEC_AAC_LATM;
  case Vireo::Program::STREAM_TYPE_AC3: return DB_ACODEC_AC3;
  case Vireo::Program::STREAM_TYPE_EAC3: return DB_ACODEC_EAC3;
  default: return -1;
  }
}

void TsAnalyzer::FillStreamInfo(AV_STREAM_INFO_S& info) const {
  std::memset(&info, 0, sizeof info);
  std::vector<uint16_t> seen;
  for (const Program& program : m_Programs) {
    // Programs past the limit are not listed, but their streams still are while there is room.
    if (info.u32ProgramCount < DB_STREAM_INFO_MAX) {
      AV_PROGRAM_S& entry = info.astProgram[info.u32ProgramCount++];
      entry.u16ServiceNumber = program.number;
      CopyName(entry.szServiceName, sizeof entry.szServiceName, program.name);
    }
    for (const Stream& stream : program.streams) {
      if (std::find(seen.begin(), seen.end(), stream.pid) != seen.end())
        continue;
      seen.push_back(stream.pid);
      if (const VideoEsParser* v = Video(stream.pid)) {
        if (info.u32VideoCount >= DB_STREAM_INFO_MAX)
          continue;
        AV_VIDEO_STREAM_S& e = info.astVideo[info.u32VideoCount++];
        const VideoHeader& h = v->Header();
        int codec = VideoCodecOf(stream.type);
        e.u32Pid = stream.pid;
        // A video type without a codec value is still listed, with all bits set.
        e.u32Codec = codec < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(codec);
        e.u32StreamType = stream.isoType;
        e.u32ChromaFormat = h.chroma;
        e.u32BitDepth = h.bitDepth;
        // Until a valid header arrives these fields stay 0, so a scan of 0 means not known yet.
        if (h.valid) {
          e.u32Width = h.width;
          e.u32Height = h.height;
          e.u32Scan = h.interlaced ? 1 : 2;
          e.u32FrameRateNum = h.rateNum;
          e.u32FrameRateDen = h.rateDen;
          e.u32Profile = h.profile;
          e.u32Level = h.level;
          e.u32AspectWidth = h.aspectW;
          e.u32AspectHeight = h.aspectH;
        }
      } else if (const AudioEsParser* a = Audio(stream.pid)) {
        if (info.u32AudioCount >= DB_STREAM_INFO_MAX)
          continue;
        AV_AUDIO_STREAM_S& e = info.astAudio[info.u32AudioCount++];
        const AudioHeader& h = a->Header();
        e.u32Pid = stream.pid;
        e.u32StreamType = stream.isoType;
        if (h.valid) {
          e.u32Format = h.format;
          e.u32Channels = h.channels;
          e.u32SampleRate = h.sampleRate;
          e.u32Valid = 1;
          e.u64BitRate = h.BitRate();
        }
      }
    }
  }
}

bool TsAnalyzer::FirstProgram(AV_SETTING_S& settings) const {
  // On false, settings is left untouched.
  if (m_Programs.empty() || !m_Programs.front().hasPmt)
    return false;
  const Program& program = m_Programs.front();
  std::memset(&settings, 0, sizeof settings);
  settings.u32SyncMode = AV_SYNC_MODE_AUTO;
  settings.u16ServiceNumber = program.number;
  settings.u16PcrPid = program.pcrPid;
  bool video = false, audio = false;
  for (const Stream& stream : program.streams) {
    // Takes the first video and first audio stream with a codec value, passing over the rest; a
    // kind not found leaves its PID at 0.
    if (!video && VideoCodecOf(stream.type) >= 0) {
      video = true;
      settings.u16VideoPid = stream.pid;
      settings.u32VideoCodec = static_cast<uint32_t>(VideoCodecOf(stream.type));
    } else if (!audio && AudioCodecOf(stream.type) >= 0) {
      audio = true;
      settings.u16AudioPid = stream.pid;
      settings.u32AudioCodec = static_cast<uint32_t>(AudioCodecOf(stream.type));
    }
  }
  CopyName(settings.szServiceName, sizeof settings.szServiceName, program.name);
  return true;
}

void TsAnalyzer::OnVideoFrame(uint16_t pid, const FrameDone& frame) {
  if (m_Listener)
    if (const VideoEsParser* v = Video(pid))
      m_Listener->OnVideoFrame(pid, frame, *v);
}

void TsAnalyzer::OnAudioFrame(uint16_t pid, const FrameDone& frame) {
  if (m_Listener)
    if (const AudioEsParser* a = Audio(pid))
      m_Listener->OnAudioFrame(pid, frame, *a);
}

}  // namespace DecBridge
