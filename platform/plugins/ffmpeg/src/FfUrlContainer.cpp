// The "ffmpeg" plug-in's RTMP player (see FfUrlContainer.h).
#include "FfUrlContainer.h"

#include <pthread.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <log4cpp/Category.hh>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "Redact.h"
#include "vireo/NetAdapter.h"

namespace {

// Plays an RTMP stream on one worker thread and turns it into a program map and access units for
// subscribers. Run takes a copy of the settings, has Refusal vet them, then lets Play connect,
// probe and read until the stream ends, the settings change or Stop asks; a wait in Pause
// separates failed attempts. Within Play, UpdateStreams keeps the table of streams and sends the
// map, and Deliver converts each packet and hands it on. Setters only change the shared settings
// and a generation number, by which the thread notices them. Blocking libavformat calls poll
// Interrupted, which watches the quit flag and a deadline that Play moves along.
log4cpp::Category& Log() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("vireo.ffmpeg");
  return category;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A line that a peer can repeat at will: at most one a second, with how many were held back.
class LimitedLine {
 public:
  // True when a line is due now; held gets the count held back since the last one.
  bool Due(uint64_t& held) {
    const int64_t now = NowNs();
    int64_t last = m_Last.load();
    // The exchange lets one of several racing threads win the slot; a loser counts its line as
    // held. Lines at 0 s, 0.3 s and 0.6 s print the first and hold two, so the next one at 1.2 s
    // reports 2.
    if (now - last < 1000000000LL || !m_Last.compare_exchange_strong(last, now)) {
      m_Held.fetch_add(1);
      return false;
    }
    held = m_Held.exchange(0);
    return true;
  }

 private:
  // Two seconds before the clock's zero, so the first line is due even if the steady clock has
  // just begun.
  std::atomic<int64_t> m_Last{-2000000000LL};
  std::atomic<uint64_t> m_Held{0};
};

// libavformat's own lines, warnings and worse, into our category.
void LibavLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  // One limiter serves all of libavformat's lines, so the count printed covers other messages than
  // the one shown. It comes before the formatting, which held lines thus never cost.
  static LimitedLine limit;
  uint64_t held = 0;
  if (!limit.Due(held)) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  // Line breaks become spaces so that one message stays one log record; text past 511 characters
  // is cut by vsnprintf.
  for (char* p = line; *p; ++p)
    if (*p == '\n') *p = ' ';
  Log().warn("libavformat: %s (%llu more since)", line, static_cast<unsigned long long>(held));
}

void DropLine(const char* what, unsigned int pid) {
  // Shared by all streams and reasons: the count may include drops of another stream than the one
  // named.
  static LimitedLine limit;
  uint64_t held = 0;
  if (limit.Due(held))
    Log().warn("unit of stream %u dropped: %s (%llu more since)", pid, what, static_cast<unsigned long long>(held));
}

std::string AvError(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(rc, text, sizeof text);
  return text;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The authority's host of rtmp://[user@]host[:port]/..., empty when none.
std::string HostOf(const std::string& url) {
  // Skips the scheme without looking at it; Refusal calls this only after its scheme check has
  // passed.
  const size_t start = 7;  // "rtmp://"
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // An IPv6 literal holds colons, so it is cut at its bracket and not at the first colon:
  // [::1]:1935 gives ::1. An unclosed bracket gives no host.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  unsigned a, b, c, d;
  char tail;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 && c < 256 &&
         d < 256;
}

Vireo::Program::StreamType_e TypeOf(const AVCodecParameters* p) {
  switch (p->codec_id) {
    case AV_CODEC_ID_H264:
      return Vireo::Program::STREAM_TYPE_H264;
    case AV_CODEC_ID_AAC:
      return Vireo::Program::STREAM_TYPE_AAC;
    case AV_CODEC_ID_MP3:
      // MPEG-1 audio starts at 32 kHz and the lower rates belong to MPEG-2: 44100 gives MPEG1,
      // 22050 gives MPEG2.
      return p->sample_rate >= 32000 ? Vireo::Program::STREAM_TYPE_MPEG1_AUDIO : Vireo::Program::STREAM_TYPE_MPEG2_AUDIO;
    default:
      return Vireo::Program::STREAM_TYPE_UNKNOWN;
  }
}

}  // namespace

// Definitions for the in-class constants: before C++17, one that is bound to a reference, as when
// a duration is copied or cast, needs them to link.
constexpr std::chrono::milliseconds FfUrlContainer::kConnectTimeout;
constexpr std::chrono::milliseconds FfUrlContainer::kDataTimeout;
constexpr std::chrono::milliseconds FfUrlContainer::kRetry;

FfUrlContainer::FfUrlContainer() {
  static std::once_flag routed;
  // The libav log callback is global to the process, so it is set once for all instances and stays
  // after they are gone.
  std::call_once(routed, [] { av_log_set_callback(&LibavLog); });
}

// The thread uses the members, so it must be joined before they are destroyed; a std::thread
// destroyed while joinable would also end the process.
FfUrlContainer::~FfUrlContainer() { Stop(); }

std::string FfUrlContainer::Refusal(const std::string& url, const std::string& adapter) {
  if (url.empty()) return "no URL";
  if (url.size() > kMaxUrl) return "URL longer than 2048 bytes";
  if (!StartsWithNoCase(url, "rtmp://")) return "not an rtmp:// URL";
  const std::string host = HostOf(url);
  if (host.empty()) return "no host in the URL";
  // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
  // negative and be refused as control characters.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return "control or space characters in the URL";
  std::string why;
  if (Vireo::NetAdapter::Resolve(adapter, &why).empty()) return "adapter refused: " + why;
  if (Vireo::NetAdapter::IsLoopback(adapter) && !IsLoopbackHost(host))
    return "the adapter is the loopback mapping and the host is not a loopback address";
  return std::string();
}

std::string FfUrlContainer::Redacted(const std::string& url) { return XP::RedactUrl(url); }

void FfUrlContainer::SetUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (url == m_Settings.url) return;
  m_Settings.url = url;
  // The number is kept twice: the copy in the settings travels with the snapshot Run takes, while
  // the atomic lets the read loop check for a change without the lock. Both must move together
  // under m_Lock.
  m_Settings.generation = ++m_Generation;
  m_Wake.notify_all();
}

void FfUrlContainer::SetInterface(const std::string& adapter) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (adapter == m_Settings.adapter) return;
  m_Settings.adapter = adapter;
  m_Settings.generation = ++m_Generation;
  m_Wake.notify_all();
}

void FfUrlContainer::Start() {
  std::lock_guard<std::mutex> start(m_StartLock);
  // The thread stays joinable until Stop joins it, so a second Start does nothing.
  if (m_Thread.joinable()) return;
  // Cleared before the thread exists, or Run could see the flag of the last Stop and leave at
  // once.
  m_Quit.store(false);
  m_State.store(StateConnecting);
  m_Thread = std::thread(&FfUrlContainer::Run, this);
}

void FfUrlContainer::Stop() {
  std::lock_guard<std::mutex> start(m_StartLock);
  if (!m_Thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Set under m_Lock so that it cannot fall between Pause's test of its condition and its sleep,
    // where the wake-up would be lost.
    m_Quit.store(true);
    m_Wake.notify_all();
  }
  // m_Lock is released by now, as Run needs it to copy the settings and the join would otherwise
  // deadlock. Called from a subscriber's callback, this would be the thread joining itself.
  m_Thread.join();
  // Set after the join, so the thread can no longer overwrite it.
  m_State.store(StateIdle);
}

FfUrlContainer::Counters_t FfUrlContainer::GetCounters() const {
  Counters_t c;
  c.connections = m_Connections.load();
  c.droppedUnits = m_Dropped.load();
  c.unpooledUnits = m_Unpooled.load();
  return c;
}

bool FfUrlContainer::SettingsChanged(uint64_t generation) const { return m_Generation.load() != generation; }

void FfUrlContainer::Pause(std::chrono::milliseconds d, uint64_t generation) {
  std::unique_lock<std::mutex> lock(m_Lock);
  // The condition is tested before sleeping, so a setting changed since Run took its snapshot ends
  // the wait at once.
  m_Wake.wait_for(lock, d, [&] { return m_Quit.load() || m_Settings.generation != generation; });
}

void FfUrlContainer::Run() {
  pthread_setname_np(pthread_self(), "Vireo-RtmpIn");
  std::string lastRefusal;
  while (!m_Quit.load()) {
    Settings_t settings;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      settings = m_Settings;
    }
    const std::string refusal = Refusal(settings.url, settings.adapter);
    if (!refusal.empty()) {
      // A refusal is logged again only when its reason differs from the last one or an accepted
      // setting came between.
      if (refusal != lastRefusal)
        Log().warn("RTMP URL %s on adapter \"%s\" not opened: %s", Redacted(settings.url).c_str(),
                   settings.adapter.c_str(), refusal.c_str());
      lastRefusal = refusal;
      m_State.store(StateError);
      // Retrying soon would give the same answer; a new setting or Stop ends the wait early, and
      // the hourly pass asks NetAdapter again.
      Pause(std::chrono::hours(1), settings.generation);
      continue;
    }
    lastRefusal.clear();
    m_State.store(StateConnecting);
    Play(settings);
    if (m_Quit.load()) break;
    // A new setting skips both the error state and the retry delay.
    if (SettingsChanged(settings.generation)) continue;
    m_State.store(StateError);
    Pause(kRetry, settings.generation);
  }
}

int FfUrlContainer::InterruptCallback(void* self) { return static_cast<FfUrlContainer*>(self)->Interrupted() ? 1 : 0; }

bool FfUrlContainer::Interrupted() const {
  if (m_Quit.load()) return true;
  const int64_t deadline = m_DeadlineNs.load();
  // Zero means no limit, so code outside a timed call leaves it at zero; a deadline of 1 has long
  // passed and interrupts at once.
  return deadline != 0 && NowNs() > deadline;
}

void FfUrlContainer::Play(const Settings_t& settings) {
  AVFormatContext* context = avformat_alloc_context();
  if (!context) return;
  // Must be in place before the open, which already blocks on the network; hence the context is
  // allocated here and not by avformat_open_input.
  context->interrupt_callback.callback = &FfUrlContainer::InterruptCallback;
  context->interrupt_callback.opaque = this;
  context->probesize = kProbeBytes;
  context->max_analyze_duration = AV_TIME_BASE;  // 1 s
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "rtmp,tcp", 0);
  const std::string shown = Redacted(settings.url);
  // One limit covers both the open and the probe: a connection that takes 7 s leaves the probe 3
  // s. The read loop then sets its own.
  m_DeadlineNs.store(NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kConnectTimeout).count());
  int rc = avformat_open_input(&context, settings.url.c_str(), av_find_input_format("flv"), &options);
  av_dict_free(&options);
  if (rc < 0) {
    m_DeadlineNs.store(0);
    if (!m_Quit.load()) Log().warn("RTMP %s: cannot connect (%s)", shown.c_str(), AvError(rc).c_str());
    return;  // avformat_open_input freed the context
  }
  m_Connections.fetch_add(1);
  rc = avformat_find_stream_info(context, nullptr);
  // A failed probe does not end the connection, since Deliver can still pick up streams from later
  // packets.
  if (rc < 0 && !m_Quit.load()) Log().warn("RTMP %s: stream probe failed (%s)", shown.c_str(), AvError(rc).c_str());
  m_State.store(StateConnected);
  Log().info("RTMP %s: connected", shown.c_str());
  m_Playing = false;
  m_StreamCount = 0;
  // Forgets the last connection's codec headers, so its parameter sets are not put before this
  // one's pictures.
  for (Stream_t& s : m_Streams) s = Stream_t();
  UpdateStreams(context, true);

  AVPacket* packet = av_packet_alloc();
  const uint64_t generation = settings.generation;
  while (packet && !m_Quit.load() && !SettingsChanged(generation)) {
    // Renewed for each read, so the time-out measures silence and not the length of the stream.
    m_DeadlineNs.store(NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kDataTimeout).count());
    rc = av_read_frame(context, packet);
    // bytes_read starts again with each connection: after 1000 bytes on earlier ones, 250 here
    // show as 1250.
    if (context->pb) m_TotalBytes.store(m_ClosedBytes + static_cast<uint64_t>(context->pb->bytes_read));
    if (rc < 0) {
      if (!m_Quit.load() && !SettingsChanged(generation))
        Log().warn("RTMP %s: stream ended (%s)", shown.c_str(), AvError(rc).c_str());
      break;
    }
    Deliver(context, packet);
    // The payload can go now, as Deliver has copied it into a buffer of our own.
    av_packet_unref(packet);
  }
  m_DeadlineNs.store(0);
  av_packet_free(&packet);
  // Taken before the close, which frees pb.
  if (context->pb) m_ClosedBytes += static_cast<uint64_t>(context->pb->bytes_read);
  m_TotalBytes.store(m_ClosedBytes);
  // Closing sends no more than a few bytes; with the interrupt set it never waits.
  m_DeadlineNs.store(1);
  avformat_close_input(&context);
  m_DeadlineNs.store(0);
}

bool FfUrlContainer::UpdateStreams(AVFormatContext* context, bool force) {
  bool changed = force;
  const unsigned int count = std::min<unsigned int>(context->nb_streams, kMaxStreams);
  if (count != m_StreamCount) changed = true;
  for (unsigned int i = 0; i < count; ++i) {
    const AVCodecParameters* p = context->streams[i]->codecpar;
    Stream_t& s = m_Streams[i];
    // A stream whose codec, rate and header size are unchanged keeps its parsed header, including
    // one that Deliver took from side data.
    if (i < m_StreamCount && s.codecId == p->codec_id && s.sampleRate == p->sample_rate &&
        s.extradataSize == p->extradata_size)
      continue;
    changed = true;
    // Read before the reset below wipes it, so a stream's unsupported codec is reported once and
    // not at every change.
    const bool logged = s.loggedUnsupported && s.codecId == p->codec_id;
    s = Stream_t();
    s.codecId = p->codec_id;
    s.sampleRate = p->sample_rate;
    s.extradataSize = p->extradata_size;
    s.loggedUnsupported = logged;
    switch (p->codec_id) {
      case AV_CODEC_ID_H264:
        s.kind = Stream_t::H264;
        // The result is not tested: H.264 enters the map even without a usable header, and Deliver
        // drops its units until one arrives. AAC without a valid header stays out of the map.
        FfUnits::ParseAvcC(p->extradata, p->extradata_size, s.avc);
        break;
      case AV_CODEC_ID_AAC:
        if (FfUnits::ParseAudioSpecificConfig(p->extradata, p->extradata_size, s.aac)) s.kind = Stream_t::Aac;
        break;
      case AV_CODEC_ID_MP3:
        s.kind = Stream_t::Mp3;
        break;
      default:
        break;
    }
    if (s.kind == Stream_t::None && p->codec_id != AV_CODEC_ID_NONE && !s.loggedUnsupported) {
      s.loggedUnsupported = true;
      Log().warn("stream %u (%s) left out: only H.264, AAC (ADTS profiles, known rate, channels) and MP3 are carried",
                 i, avcodec_get_name(p->codec_id));
    }
  }
  m_StreamCount = count;
  if (!changed) return false;
  std::map<uint32_t, Vireo::Program> map;
  Vireo::Program program;
  program.programNumber = 1;
  for (unsigned int i = 0; i < count; ++i) {
    if (m_Streams[i].kind == Stream_t::None) continue;
    Vireo::Program::Stream_t stream;
    // Streams left out keep their number: with stream 1 unsupported, the map lists PIDs 0 and 2,
    // matching the index that Deliver sends.
    stream.pid = i;
    stream.type = TypeOf(context->streams[i]->codecpar);
    program.streams.push_back(stream);
  }
  map[program.programNumber] = program;
  m_MapSubscribers(map);
  return true;
}

void FfUrlContainer::Deliver(AVFormatContext* context, AVPacket* packet) {
  // At the cap, further streams are ignored and need no new look; their packets fall to the index
  // test below.
  if (context->nb_streams != m_StreamCount && m_StreamCount < kMaxStreams) UpdateStreams(context, false);
  const unsigned int index = static_cast<unsigned int>(packet->stream_index);
  if (index >= m_StreamCount) return;
  // Stays valid across UpdateStreams, which rewrites the array's elements in place.
  Stream_t& s = m_Streams[index];
  // FLV names a stream's codec and header with its first tags, after the probe may be over.
  const AVCodecParameters* p = context->streams[index]->codecpar;
  if (p->codec_id != s.codecId || p->sample_rate != s.sampleRate || p->extradata_size != s.extradataSize)
    UpdateStreams(context, false);
  size_t sideSize = 0;
  const uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
  if (side && sideSize) {
    if (s.kind == Stream_t::H264) FfUnits::ParseAvcC(side, sideSize, s.avc);
    if (s.codecId == AV_CODEC_ID_AAC) {
      const Stream_t::Kind_e before = s.kind;
      s.kind = FfUnits::ParseAudioSpecificConfig(side, sideSize, s.aac) ? Stream_t::Aac : Stream_t::None;
      // Forced, because nothing that UpdateStreams compares has changed; only whether the stream
      // belongs in the map has.
      if (s.kind != before) UpdateStreams(context, true);
    }
  }
  if (s.kind == Stream_t::None) return;
  XP::CSlice<unsigned char> payload;
  const size_t size = static_cast<size_t>(packet->size);
  if (size > FfUnits::kMaxPacketBytes) {
    m_Dropped.fetch_add(1);
    DropLine("packet above 8 MiB", index);
    return;
  }
  switch (s.kind) {
    case Stream_t::H264:
      payload = m_Builder.Video(s.avc, packet->data, size, (packet->flags & AV_PKT_FLAG_KEY) != 0);
      break;
    case Stream_t::Aac:
      payload = m_Builder.Adts(s.aac, packet->data, size);
      break;
    default:
      payload = m_Builder.Copy(packet->data, size);
      break;
  }
  m_Unpooled.store(m_Builder.GetUnpooledCount());
  if (payload.GetSize() == 0) {
    // An empty packet is no error and is not counted as dropped.
    if (size == 0) return;
    m_Dropped.fetch_add(1);
    DropLine(s.kind == Stream_t::H264 && !s.avc.valid ? "no usable avcC yet" : "malformed or oversized", index);
    return;
  }
  const AVRational tb = context->streams[index]->time_base;
  const bool hasDts = packet->dts != AV_NOPTS_VALUE, hasPts = packet->pts != AV_NOPTS_VALUE;
  const Vireo::Pcr dts = FfUnits::TicksOf(packet->dts, tb.num, tb.den, hasDts);
  // A missing PTS takes the DTS; a missing DTS stays a default Pcr and is not filled from the PTS.
  const Vireo::Pcr pts = hasPts ? FfUnits::TicksOf(packet->pts, tb.num, tb.den, true) : dts;
  if (!m_Playing) {
    m_Playing = true;
    m_State.store(StateReceiving);
  }
  m_UnitSubscribers(1, index, Vireo::AccessUnit(pts, dts, payload));
}
