/*
 * Plays an HLS stream: it downloads the playlist's segments over HTTP and sends their transport
 * stream packets on at the pace of the stream's own clock. A fetch thread resolves the playlist,
 * downloads and decrypts segments and puts them into a bounded queue; an output thread takes them
 * out, splits them into packets and times each one. Start, Stop and Configure are serialised by
 * m_ControlLock, while m_QueueLock and m_QueueCv serve both the queue and the stop signal. An
 * error that ends the reading sets the state and parks the fetch thread until it is stopped.
 */
#include "FfHlsTsInput.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>

#include <chrono>
#include <cstring>

#include <log4cpp/Category.hh>

#include "Time.h"
#include "hls/HlsSegment.h"
#include "sysenv/SysPath.h"
#include "vireo/NetAdapter.h"

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("vireo.ffmpeg.hls"); }

// PCR values count a 27 MHz clock, so 27 ticks are one microsecond.
constexpr int64_t kTicksPerSecond = 27000000;
constexpr int64_t kPcrModulus = (int64_t(1) << 33) * 300;
constexpr size_t kMaxKeys = 16;
constexpr uint64_t kBatchUs = 2000;  // packets due within this leave together

// Linux takes at most 15 characters here and rejects a longer name; the result is not checked, so
// a longer name would simply not show up.
void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

FfHlsTsInput::FfHlsTsInput() {}

// The threads must be joined before the keys are wiped, since the fetch thread uses m_Keys without
// a lock.
FfHlsTsInput::~FfHlsTsInput() {
  std::lock_guard<std::mutex> lock(m_ControlLock);
  StopLocked();
  for (auto& key : m_Keys) OPENSSL_cleanse(key.second.data(), key.second.size());
  if (!m_Config.decryptionKey.empty()) OPENSSL_cleanse(&m_Config.decryptionKey[0], m_Config.decryptionKey.size());
}

// The fetch thread works on its own copy of the configuration, so a running input has to be
// stopped and started again for a new one to take effect. An input that is not running only stores
// it for the next Start.
void FfHlsTsInput::Configure(const Vireo::HlsInputConfig_t& config) {
  std::lock_guard<std::mutex> lock(m_ControlLock);
  const bool restart = m_Started;
  if (restart) StopLocked();
  if (!m_Config.decryptionKey.empty()) OPENSSL_cleanse(&m_Config.decryptionKey[0], m_Config.decryptionKey.size());
  m_Config = config;
  if (restart) StartLocked();
}

void FfHlsTsInput::Start() {
  std::lock_guard<std::mutex> lock(m_ControlLock);
  if (!m_Started) StartLocked();
}

// The state is set after the threads have been joined; set earlier, it could be overwritten by a
// thread still on its way out.
void FfHlsTsInput::Stop() {
  std::lock_guard<std::mutex> lock(m_ControlLock);
  StopLocked();
  m_State.store(Vireo::HlsStatusInvalid);
}

// The caller holds m_ControlLock and no thread is running. Everything is reset before the threads
// are created, which is what lets the output thread use the unlocked clock fields. m_Stop has to
// be cleared first of all, or the new threads would leave at once, and Resume undoes the Abort of
// an earlier stop.
void FfHlsTsInput::StartLocked() {
  m_Stop.store(false);
  m_Http.Resume();
  m_State.store(Vireo::HlsStatusConnecting);
  m_Encryption.store(Vireo::HlsCryptoNone);
  {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_Queue.clear();
    m_QueueBytes = 0;
  }
  m_HaveClock = m_Anchored = false;
  m_PcrPid = -1;
  m_Global = 0;
  m_Started = true;
  m_FetchThread = std::thread(&FfHlsTsInput::FetchLoop, this, m_Config);
  m_OutThread = std::thread(&FfHlsTsInput::OutLoop, this);
}

// The caller holds m_ControlLock. Does nothing when the input is not started, so repeated stops
// are harmless.
void FfHlsTsInput::StopLocked() {
  if (!m_Started) return;
  {
    // m_Stop is set under the queue lock although it is atomic. Otherwise a thread could find it
    // false, miss the notify and then go to sleep, and the join below would hang.
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_Stop.store(true);
  }
  m_Http.Abort();
  m_QueueCv.notify_all();
  m_FetchThread.join();
  m_OutThread.join();
  m_Started = false;
  std::lock_guard<std::mutex> lock(m_QueueLock);
  m_Queue.clear();
  m_QueueBytes = 0;
}

// Read again for each packet, so a change takes effect in the middle of a segment.
void FfHlsTsInput::SetControlOutputRateByVireo(bool control) { m_Pace.store(control); }

Vireo::HlsInputStatus_t FfHlsTsInput::GetStatus(bool reset) {
  Vireo::HlsInputStatus_t status;
  status.connectionState = static_cast<Vireo::HlsStatus_e>(m_State.load());
  status.encryptionMode = static_cast<Vireo::HlsCryptoMode_e>(m_Encryption.load());
  // Reads and clears the skip count in one atomic step, so a segment skipped at that moment is not
  // lost between the two.
  status.reserved = reset ? m_Skipped.exchange(0) : m_Skipped.load();
  return status;
}

std::vector<Vireo::HlsInputProfile_t> FfHlsTsInput::GetProfileList() {
  std::lock_guard<std::mutex> lock(m_ProfileLock);
  return m_Profiles;
}

// --- fetch thread ------------------------------------------------------------------------

bool FfHlsTsInput::SleepMs(unsigned ms) {
  std::unique_lock<std::mutex> lock(m_QueueLock);
  // Waits on the condition variable instead of sleeping, so a stop ends the pause early; the
  // result is false once the input is stopping.
  m_QueueCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Stop.load(); });
  return !m_Stop.load();
}

// Blocks until the input is stopped, so the caller must not hold m_QueueLock and should return
// directly afterwards. The state stays readable through GetStatus meanwhile.
void FfHlsTsInput::Fail(Vireo::HlsStatus_e status) {
  m_State.store(status);
  // The reading ends here; the thread waits for Stop.
  std::unique_lock<std::mutex> lock(m_QueueLock);
  m_QueueCv.wait(lock, [this] { return m_Stop.load(); });
}

// Gives the first IPv4 address of the adapter as text, or an empty string if the adapter cannot be
// resolved or has none. FetchLoop treats an empty result as fatal, so requests do not go out
// through some other adapter.
std::string FfHlsTsInput::BindAddress(const std::string& nic) const {
  std::string why;
  const std::string interface = Vireo::NetAdapter::Resolve(nic, &why);
  if (interface.empty()) return std::string();
  if (Vireo::NetAdapter::IsLoopback(nic)) return "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string address;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || interface != a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    address = text;
    // Leaves the loop instead of returning, because the list still has to be freed.
    break;
  }
  freeifaddrs(list);
  return address;
}

// Takes its configuration by value, so m_Config can change without a lock shared with this thread.
// A media playlist is played directly; for a master playlist the variants are published first and
// then the configured one is looked up.
void FfHlsTsInput::FetchLoop(Vireo::HlsInputConfig_t config) {
  NameThread("Vireo-HlsFetch");
  const std::string scheme = Hls::SchemeOf(config.url);
  if (scheme != "http" && scheme != "https") {
    Log().error("HLS URL refused: %s", Hls::RedactUrl(config.url).c_str());
    return Fail(Vireo::HlsStatusUnableToProcess);
  }
  const std::string local = BindAddress(config.nic);
  if (local.empty()) {
    Log().error("HLS: no address on adapter %s", config.nic.c_str());
    return Fail(Vireo::HlsStatusUnableToProcess);
  }
  m_Http.Configure(local, SysEnv::Path("/etc/ssl/certs/ca-certificates.crt"));

  Hls::Playlist_t playlist;
  std::string finalUrl;
  if (!Discover(config, config.url, playlist, finalUrl)) return;
  if (!playlist.master) {
    PlayMedia(config, config.url);
    return;
  }
  std::vector<Vireo::HlsInputProfile_t> profiles;
  for (const Hls::Variant_t& v : playlist.variants) {
    Vireo::HlsInputProfile_t p;
    p.bandwidth = v.bandwidth;
    p.program = v.uri;
    p.resolution = v.resolution;
    p.codecs = v.codecs;
    p.frameRate = v.frameRate;
    profiles.push_back(p);
  }
  {
    // Published before the profile is checked, so a caller who gets HlsStatusNoProfileSelected can
    // read the list and configure one of its entries. The program field holds the variant's URI,
    // and that is the string config.profile is compared with.
    std::lock_guard<std::mutex> lock(m_ProfileLock);
    m_Profiles = profiles;
  }
  std::string chosen;
  if (config.profile.empty()) return Fail(Vireo::HlsStatusNoProfileSelected);
  if (config.profile == config.url) {
    // Push mode names the playlist itself: of a master, its first variant.
    if (!playlist.variants.empty()) chosen = playlist.variants.front().uri;
  } else {
    for (const Hls::Variant_t& v : playlist.variants)
      if (v.uri == config.profile) chosen = v.uri;
  }
  if (chosen.empty()) return Fail(Vireo::HlsStatusProfileNotFound);
  PlayMedia(config, chosen);
}

// Fetches and parses a playlist, retrying every kRetryMs until it succeeds. A refused request or
// an oversized body is final and goes through Fail; other fetch errors and unparsable text are
// tried again. False means that the input is stopping.
bool FfHlsTsInput::Discover(const Vireo::HlsInputConfig_t& config, const std::string& url, Hls::Playlist_t& playlist,
                            std::string& finalUrl) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const Hls::HttpFetcher::Result_t r = m_Http.Get(url, Hls::kMaxPlaylistBytes, m_Body, 0, 0, 10000);
    if (r.outcome == Hls::HttpFetcher::FetchAborted) return false;
    if (r.outcome == Hls::HttpFetcher::FetchRefused) {
      Log().error("HLS request refused: %s", Hls::RedactUrl(r.finalUrl).c_str());
      Fail(Vireo::HlsStatusUnableToProcess);
      return false;
    }
    if (r.outcome == Hls::HttpFetcher::FetchTooBig) {
      Fail(Vireo::HlsStatusParseProfileFail);
      return false;
    }
    if (r.outcome == Hls::HttpFetcher::FetchOk) {
      // The address after redirects is the one given to the parser and handed back to the caller.
      finalUrl = r.finalUrl;
      const std::string text(m_Body.begin(), m_Body.end());
      if (Hls::ParsePlaylist(text, finalUrl, playlist) == Hls::ParseOk) return true;
      Log().error("HLS playlist unparsable: %s", Hls::RedactUrl(finalUrl).c_str());
      m_State.store(Vireo::HlsStatusParseProfileFail);
    } else {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      // The timeout is in milliseconds, counted from the start of this call, and 0 turns it off.
      // Passing it only changes the reported state; the retries go on.
      if (config.discoveryTimeout != 0 && elapsed >= static_cast<long long>(config.discoveryTimeout))
        m_State.store(Vireo::HlsStatusUnableToProcess);
    }
    if (!SleepMs(kRetryMs)) return false;
  }
}

// Loads the media playlist again and again and fetches each segment once, in sequence order. The
// variable next holds the sequence number wanted next, which is what joins one load to the
// following one. Returns only when the input is stopping.
bool FfHlsTsInput::PlayMedia(const Vireo::HlsInputConfig_t& config, std::string url) {
  bool first = true;
  uint64_t next = 0;
  size_t lastCount = 0;
  uint64_t lastSequence = 0;
  for (;;) {
    Hls::Playlist_t playlist;
    std::string finalUrl;
    if (!Discover(config, url, playlist, finalUrl)) return false;
    // The reload period counts from here, so time spent downloading segments is part of it.
    const auto loaded = std::chrono::steady_clock::now();
    // Fail blocks until the stop, and the comma expression then yields false for the caller.
    if (playlist.master) return Fail(Vireo::HlsStatusParseProfileFail), false;
    if (playlist.hasMap) {
      Log().error("HLS: fMP4 segments are not supported");
      return Fail(Vireo::HlsStatusUnableToProcess), false;
    }
    const bool changed = playlist.segments.size() != lastCount || playlist.mediaSequence != lastSequence;
    lastCount = playlist.segments.size();
    lastSequence = playlist.mediaSequence;
    // An ended playlist is played from its beginning, a live one from the position LiveStartIndex
    // picks. While the playlist is still empty, first stays true and the choice is made on a later
    // load.
    if (first && !playlist.segments.empty()) {
      next = playlist.endList ? playlist.segments.front().sequence
                              : playlist.segments[Hls::LiveStartIndex(playlist)].sequence;
      first = false;
    }
    // If next is 117 and the playlist now begins at 120, three segments are counted as skipped and
    // reading goes on at 120.
    if (!first && next < playlist.mediaSequence) {
      // The playlist moved past us: resume at its oldest segment.
      m_Skipped.fetch_add(playlist.mediaSequence - next);
      next = playlist.mediaSequence;
    }
    for (const Hls::Segment_t& segment : playlist.segments) {
      // Successive loads of a live playlist overlap; this passes over what an earlier load already
      // handled.
      if (segment.sequence < next) continue;
      if (!FetchSegment(config, segment)) return false;
      next = segment.sequence + 1;
    }
    if (playlist.endList) {
      // The end travels through the queue like a segment, so the output thread reports it only
      // after everything before it has been delivered.
      Segment_t end;
      end.end = true;
      Queue(std::move(end));
      std::unique_lock<std::mutex> lock(m_QueueLock);
      m_QueueCv.wait(lock, [this] { return m_Stop.load(); });
      return false;
    }
    // A playlist that has not changed since the last load is asked for again after half the
    // period: with a period of 6 s, after 3 s.
    const double period = Hls::ReloadPeriod(playlist) * (changed ? 1.0 : 0.5);
    const auto due = loaded + std::chrono::milliseconds(static_cast<long long>(period * 1000));
    const auto now = std::chrono::steady_clock::now();
    if (due > now &&
        !SleepMs(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())))
      return false;
    // When the downloads took longer than the period there is no sleep, and so no other check for
    // a stop at this point.
    if (m_Stop.load()) return false;
    // Later loads go straight to the address the redirects led to.
    url = finalUrl;
  }
}

// A configured AES-128 key takes precedence over the playlist's key URI and causes no request.
// Other keys are fetched once per URI and cached, so segments that share a key share one download.
bool FfHlsTsInput::GetKey(const Vireo::HlsInputConfig_t& config, const Hls::Key_t& key, uint8_t out[16]) {
  if (config.decryptionMode == Vireo::HlsCryptoAes128 && !config.decryptionKey.empty())
    return Hls::ParseHex128(config.decryptionKey, out);
  auto cached = m_Keys.find(key.uri);
  if (cached == m_Keys.end()) {
    const Hls::HttpFetcher::Result_t r = m_Http.Get(key.uri, 16, m_KeyBody, 0, 0, 10000);
    // The cached key must be exactly 16 bytes, since the copy at the end reads that many without
    // checking.
    if (r.outcome != Hls::HttpFetcher::FetchOk || m_KeyBody.size() != 16) {
      OPENSSL_cleanse(m_KeyBody.data(), m_KeyBody.size());
      return false;
    }
    // A full cache is wiped and emptied as a whole. This has to come before the insertion, which
    // would otherwise lose its new entry and leave cached dangling.
    if (m_Keys.size() >= kMaxKeys) {
      for (auto& k : m_Keys) OPENSSL_cleanse(k.second.data(), k.second.size());
      m_Keys.clear();
    }
    cached = m_Keys.emplace(key.uri, m_KeyBody).first;
    OPENSSL_cleanse(m_KeyBody.data(), m_KeyBody.size());
  }
  std::memcpy(out, cached->second.data(), 16);
  return true;
}

// Downloads one segment, decrypts it if needed and queues it. A failed download is passed over and
// still returns true, so the caller moves on to the next segment; an unsupported method, a missing
// key or failed decryption ends the reading.
bool FfHlsTsInput::FetchSegment(const Vireo::HlsInputConfig_t& config, const Hls::Segment_t& segment) {
  if (segment.key.method == Hls::KeySampleAes || segment.key.method == Hls::KeyOther) {
    m_Encryption.store(Vireo::HlsCryptoSampleAes);
    Log().error("HLS: SAMPLE-AES is not supported");
    return Fail(Vireo::HlsStatusUnableToProcess), false;
  }
  m_Encryption.store(segment.key.method == Hls::KeyAes128 ? Vireo::HlsCryptoAes128 : Vireo::HlsCryptoNone);
  const Hls::HttpFetcher::Result_t r = m_Http.Get(segment.uri, kMaxSegmentBytes, m_Body, segment.rangeOffset,
                                                  segment.hasRange ? segment.rangeLength : 0, 60000);
  if (r.outcome == Hls::HttpFetcher::FetchAborted) return false;
  if (r.outcome != Hls::HttpFetcher::FetchOk) {
    // A missing or oversized segment is passed over and counted.
    Log().warn("HLS segment skipped (%d, %ld): %s", static_cast<int>(r.outcome), r.status,
               Hls::RedactUrl(segment.uri).c_str());
    m_Skipped.fetch_add(1);
    return !m_Stop.load();
  }
  Segment_t item;
  item.duration = segment.duration;
  item.discontinuity = segment.discontinuity;
  if (segment.key.method == Hls::KeyAes128) {
    uint8_t key[16], iv[16];
    if (!GetKey(config, segment.key, key)) {
      Log().error("HLS: key unavailable");
      return Fail(Vireo::HlsStatusUnableToProcess), false;
    }
    // Without an IV in the playlist, the IV is derived from the segment's sequence number.
    if (segment.key.hasIv)
      std::memcpy(iv, segment.key.iv, 16);
    else
      Hls::SequenceIv(segment.sequence, iv);
    // At least one byte is allocated, even for an empty body; the slice is cut to the decrypted
    // length afterwards.
    XP::CSlice<unsigned char> clear(static_cast<unsigned int>(m_Body.size() ? m_Body.size() : 1));
    size_t length = 0;
    const bool ok = Hls::DecryptAes128(key, iv, m_Body.data(), m_Body.size(), clear.GetBegin(), length);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
      Log().error("HLS: segment decryption failed");
      return Fail(Vireo::HlsStatusUnableToProcess), false;
    }
    item.data = clear.Subslice(0, static_cast<unsigned int>(length));
  } else {
    item.data = XP::CSlice<unsigned char>::Clone(m_Body.data(), static_cast<unsigned int>(m_Body.size()));
  }
  // A segment with no packet at all is no transport stream.
  if (item.data.GetSize() > 0) {
    const unsigned char* d = item.data.GetBegin();
    bool sync = false;
    // Looks for the sync byte 0x47 in the first 752 bytes, four packets' worth, at any offset, so
    // a segment with some leading bytes before its first packet is still accepted.
    for (size_t i = 0; i < item.data.GetSize() && i < 188 * 4 && !sync; ++i) sync = d[i] == 0x47;
    if (!sync) {
      Log().error("HLS: segment is no transport stream");
      return Fail(Vireo::HlsStatusUnableToProcess), false;
    }
  }
  return Queue(std::move(item));
}

// Blocks the fetch thread while the queue is full, which limits how far downloading runs ahead of
// the output. Returns false, dropping the segment, once the input is stopping.
bool FfHlsTsInput::Queue(Segment_t&& segment) {
  std::unique_lock<std::mutex> lock(m_QueueLock);
  const size_t bytes = segment.data.GetSize();
  // The limits are a number of segments and a number of bytes. With no bytes queued the byte limit
  // is waived, or a segment larger than kMaxAheadBytes would wait forever.
  m_QueueCv.wait(lock, [&] {
    return m_Stop.load() ||
           (m_Queue.size() < kMaxAhead && (m_QueueBytes == 0 || m_QueueBytes + bytes <= kMaxAheadBytes));
  });
  if (m_Stop.load()) return false;
  m_Queue.push_back(std::move(segment));
  m_QueueBytes += bytes;
  m_QueueCv.notify_all();
  return true;
}

// --- output thread -----------------------------------------------------------------------

void FfHlsTsInput::OutLoop() {
  NameThread("Vireo-HlsOut");
  m_Packets.reserve(kMaxSegmentBytes / 188 / 16);
  for (;;) {
    Segment_t segment;
    {
      std::unique_lock<std::mutex> lock(m_QueueLock);
      m_QueueCv.wait(lock, [this] { return m_Stop.load() || !m_Queue.empty(); });
      if (m_Stop.load()) return;
      segment = std::move(m_Queue.front());
      m_Queue.pop_front();
      m_QueueBytes -= segment.data.GetSize();
      // Wakes the fetch thread if it is waiting for room in Queue.
      m_QueueCv.notify_all();
    }
    if (segment.end) {
      m_State.store(Vireo::HlsStatusEndOfReading);
      // Goes back to waiting instead of leaving; the thread ends when the input is stopped.
      continue;
    }
    Deliver(segment);
  }
}

bool FfHlsTsInput::WaitUntil(uint64_t wallUs) {
  for (;;) {
    const uint64_t now = XP::Time::GetTicks1M();
    // A packet due within kBatchUs is let go at once, which saves a sleep per packet. Otherwise
    // the loop sleeps and reads the clock again, so an early wake-up does not send too soon.
    if (now + kBatchUs >= wallUs) return !m_Stop.load();
    std::unique_lock<std::mutex> lock(m_QueueLock);
    if (m_QueueCv.wait_for(lock, std::chrono::microseconds(wallUs - now), [this] { return m_Stop.load(); }))
      return false;
  }
}

// Works in two passes. The first places the segment's PCRs on one continuous 27 MHz time line; the
// second gives each packet a time on that line, maps it to the wall clock through the anchor and
// waits for it. Packet positions count on across segments through m_Global, so the rate carries
// over a segment border.
void FfHlsTsInput::Deliver(const Segment_t& segment) {
  m_Packets.clear();
  const Hls::SplitResult_t split = Hls::SplitPackets(segment.data, m_Packets);
  m_ResyncBytes.fetch_add(split.skippedBytes);
  if (m_State.load() == Vireo::HlsStatusConnecting) m_State.store(Vireo::HlsStatusReading);
  const size_t n = m_Packets.size();
  if (n == 0) return;

  // The continuous time of each PCR of the segment; a jump over 1 s or backwards re-bases.
  m_PcrAt.clear();
  for (size_t i = 0; i < n; ++i) {
    const Vireo::TsPacket& p = m_Packets[i];
    uint64_t pcr = 0;
    if (!Hls::GetPcr(p, pcr)) continue;
    // The first PID seen with a PCR supplies the clock until the next start; PCRs on other PIDs
    // are ignored, as mixing two clocks would look like constant jumps.
    if (m_PcrPid < 0) m_PcrPid = p.GetPid();
    if (p.GetPid() != m_PcrPid) continue;
    const int64_t global = m_Global + static_cast<int64_t>(i);
    if (m_HaveClock) {
      // The difference is taken modulo the PCR range, so a wrap is an ordinary step: from 270000
      // ticks before the wrap to 270000 after it gives 540000, or 20 ms. A real backward jump
      // becomes a huge step instead and is caught by the one-second limit.
      int64_t step = (static_cast<int64_t>(pcr) - static_cast<int64_t>(m_PrevRaw)) % kPcrModulus;
      if (step < 0) step += kPcrModulus;
      const int64_t packets = global - m_PrevIdx;
      if (step > kTicksPerSecond || packets <= 0) {
        // Re-based: the new PCR continues where the old clock's rate would have put it.
        const int64_t expected = m_PrevC + static_cast<int64_t>(m_TicksPerPacket * packets);
        // With m_PrevC 1000000, 2700 ticks per packet and 10 packets since, the expected time is
        // 1027000. A new PCR of 500 then gets the offset 1026500, and the time line has no gap.
        m_Offset = expected - static_cast<int64_t>(pcr);
        m_Anchored = false;
      } else {
        // A step of 270000 ticks over 100 packets gives 2700 ticks, or 100 microseconds, per
        // packet.
        m_TicksPerPacket = static_cast<double>(step) / static_cast<double>(packets);
        m_Offset = m_PrevC + step - static_cast<int64_t>(pcr);
      }
    } else {
      m_Offset = -static_cast<int64_t>(pcr);
      m_HaveClock = true;
      // Until two PCRs have been seen, the segment's duration stands in for the rate: 6 s over
      // 20000 packets is 8100 ticks each.
      if (m_TicksPerPacket <= 0 && segment.duration > 0)
        m_TicksPerPacket = segment.duration * kTicksPerSecond / static_cast<double>(n);
    }
    m_PrevRaw = pcr;
    m_PrevC = static_cast<int64_t>(pcr) + m_Offset;
    m_PrevIdx = global;
    m_PcrAt.emplace_back(i, m_PrevC);
  }
  // Without any PCR, the segment is spread over its duration.
  double segmentRate = m_TicksPerPacket;
  int64_t baseC = 0, baseIdx = m_Global;
  bool haveBase = false;
  if (m_PcrAt.empty()) {
    if (segment.duration > 0) segmentRate = segment.duration * kTicksPerSecond / static_cast<double>(n);
    if (m_Anchored) {
      // Converts the wall time since the anchor into ticks, so the first packet of a segment
      // without PCRs is due now and the existing anchor stays usable.
      baseC = m_AnchorC + static_cast<int64_t>((XP::Time::GetTicks1M() - m_AnchorWall) * 27);
      haveBase = true;
    }
  }

  size_t nextPcr = 0;
  int64_t prevC = 0, prevIdx = 0;
  bool havePrev = false;
  for (size_t i = 0; i < n; ++i) {
    if (m_Stop.load()) return;
    const bool pace = m_Pace.load();
    if (!pace) {
      // Dropping the anchor means that pacing, once switched on again, starts from the current
      // time and does not try to catch up.
      m_Anchored = false;
    } else {
      int64_t c = 0;
      bool timed = true;
      const int64_t global = m_Global + static_cast<int64_t>(i);
      while (nextPcr < m_PcrAt.size() && m_PcrAt[nextPcr].first <= i) {
        prevC = m_PcrAt[nextPcr].second;
        prevIdx = m_Global + static_cast<int64_t>(m_PcrAt[nextPcr].first);
        havePrev = true;
        ++nextPcr;
      }
      if (havePrev && nextPcr < m_PcrAt.size()) {
        const int64_t nextIdx = m_Global + static_cast<int64_t>(m_PcrAt[nextPcr].first);
        // Between two PCRs the time is interpolated by packet position. With PCRs at packet 10
        // (time 0) and packet 110 (time 2700000), packet 60 gets 1350000, which is 50 ms. The
        // divisor is never zero, since the PCR positions strictly increase.
        c = prevC + (m_PcrAt[nextPcr].second - prevC) * (global - prevIdx) / (nextIdx - prevIdx);
      } else if (havePrev) {
        // After the segment's last PCR there is nothing to interpolate towards, so the last
        // measured rate is extended.
        c = prevC + static_cast<int64_t>(m_TicksPerPacket * (global - prevIdx));
      } else if (!m_PcrAt.empty()) {
        timed = false;  // ahead of the segment's first PCR: leaves with it
      } else if (haveBase) {
        c = baseC + static_cast<int64_t>(segmentRate * (global - baseIdx));
      } else {
        c = static_cast<int64_t>(segmentRate * (global - baseIdx));
        baseC = 0;
        haveBase = true;
        m_Anchored = false;
      }
      if (timed) {
        const uint64_t now = XP::Time::GetTicks1M();
        if (m_Anchored) {
          const int64_t due = static_cast<int64_t>(m_AnchorWall) + (c - m_AnchorC) / 27;
          // Far behind (a slow origin) or far ahead: start the clock again here.
          if (due + 1000000 < static_cast<int64_t>(now) || due > static_cast<int64_t>(now) + 2000000)
            m_Anchored = false;
        }
        // The anchor pairs one stream time with one wall time. The packet that sets it is due
        // immediately, and later packets are timed relative to it.
        if (!m_Anchored) {
          m_Anchored = true;
          m_AnchorC = c;
          m_AnchorWall = now;
        }
        const int64_t due = static_cast<int64_t>(m_AnchorWall) + (c - m_AnchorC) / 27;
        if (due > static_cast<int64_t>(now) && !WaitUntil(static_cast<uint64_t>(due))) return;
      }
    }
    SendPacket(m_Packets[i]);
  }
  m_Global += static_cast<int64_t>(n);
  m_Packets.clear();
}
