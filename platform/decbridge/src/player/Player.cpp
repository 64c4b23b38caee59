// The player's thread, counts and records.
#include "Player.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace DecBridge {

namespace {

// The longest the player thread sleeps before it looks at m_Stop and the ring again, even if no
// wake-up arrives.
const int kPollMs = 200;

// Converts MiB to bytes, so 4 becomes 4194304. The argument must stay below 4096 for the result to
// fit 32 bits.
uint32_t Mib(int mib) { return static_cast<uint32_t>(mib) << 20; }

}  // namespace

// The receiver is given a function that fetches the ring rather than a pointer to it, because
// SetUdpBuffer replaces the ring during the player's life.
Player::Player(uint32_t handle)
    : m_Handle(handle),
      m_Ring(new DatagramRing(Mib(kDefaultUdpMib))),
      m_Analyzer(this),
      m_Receiver([this] { return m_Ring.get(); }, m_ProducerLock, [this] { Notify(); }, m_ReceiveCounters),
      m_Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Stop(false),
      m_Callback(nullptr),
      m_VideoStarted(false),
      m_AudioStarted(false),
      m_VideoFrames(0),
      m_AudioFrames(0),
      m_AudioPts(0),
      m_DemuxUsed(0),
      m_UdpMib(kDefaultUdpMib),
      m_DemuxMib(kDefaultDemuxMib),
      m_VideoMib(kDefaultVideoMib),
      m_AudioKib(kDefaultAudioKib),
      m_Port(0) {
  std::memset(&m_Config, 0, sizeof m_Config);
  m_Config.u32SyncMode = AV_SYNC_MODE_AUTO;
  // Run swaps this vector with its own, which has the same reserve, so queuing events under the
  // lock seldom needs memory.
  m_Events.reserve(256);
  // The thread starts last because Run uses the members set above at once.
  m_Thread = std::thread(&Player::Run, this);
}

Player::~Player() {
  // Both threads must have ended before the descriptor is closed, since Notify writes to it and
  // Run reads it.
  Shutdown();
  if (m_Wake >= 0)
    close(m_Wake);
}

// Lets av_destory refuse a call made from the player's own callback, where joining would mean the
// thread waiting for itself.
bool Player::OnPlayerThread() const { return std::this_thread::get_id() == m_Thread.get_id(); }

void Player::Shutdown() {
  {
    std::lock_guard<std::mutex> input(m_InputLock);
    // The receiver stops first. The inner loop of Run ends on an empty ring and not on m_Stop, so
    // input still arriving could put off the thread's exit.
    m_Receiver.Stop();
  }
  // The flag is set before the wake-up, so the woken thread finds it.
  m_Stop = true;
  Notify();
  // The destructor calls Shutdown again after av_destory has done so; by then the thread is no
  // longer joinable and the second join is skipped.
  if (m_Thread.joinable())
    m_Thread.join();
}

void Player::Notify() {
  uint64_t one = 1;
  if (write(m_Wake, &one, sizeof one) < 0) {
    // The counter is full: the reader is awake anyway.
  }
}

void Player::Run() {
  pollfd fd = {m_Wake, POLLIN, 0};
  std::vector<Event> events;
  events.reserve(256);
  while (!m_Stop.load()) {
    // The result is not needed: after a wake-up or a timeout alike, the ring itself shows whether
    // there is work. If eventfd failed, poll ignores the negative descriptor and the loop runs on
    // timeouts.
    poll(&fd, 1, kPollMs);
    uint64_t drain;
    // A read resets the counter, and the next one fails at once because the descriptor does not
    // block. Several wake-ups may merge into one, which is enough since the loop below empties the
    // ring. Draining comes first, so input arriving later wakes the thread again.
    while (read(m_Wake, &drain, sizeof drain) > 0) {
    }
    for (;;) {
      AV_EVENT_CALLBACK_FN callback;
      {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The ring is reached under m_Lock because SetUdpBuffer may swap it between two batches.
        size_t ready = m_Ring->Readable();
        if (ready == 0)
          break;
        // One batch a lock: at most the demultiplexer buffer's worth of datagrams.
        size_t batch = std::min(ready, std::max<size_t>(1, Mib(m_DemuxMib) / DatagramRing::kTypicalDatagram));
        // The first pass adds up the batch and the second counts it down as datagrams are fed. Two
        // datagrams of 1316 bytes show as 2632, then 1316, then 0 in GetStatus, which reads the
        // value without waiting for the lock.
        uint32_t bytes = 0;
        for (size_t k = 0; k < batch; ++k) {
          uint32_t length = 0;
          m_Ring->Peek(k, length);
          bytes += length;
        }
        m_DemuxUsed = bytes;
        for (size_t k = 0; k < batch; ++k) {
          uint32_t length = 0;
          const uint8_t* datagram = m_Ring->Peek(k, length);
          m_Analyzer.FeedPackets(datagram, length);
          m_DemuxUsed -= length;
        }
        // The slots are given back only after feeding, because the datagram pointers lead into
        // them.
        m_Ring->Release(batch);
        callback = m_Callback;
        // The local vector is empty here, so the swap takes the queued events and leaves an empty
        // queue. The callback is copied with them: one turned off after this point still receives
        // this batch.
        events.swap(m_Events);
      }
      // The callback runs without the lock: it may call back into the library.
      if (callback)
        for (const Event& e : events)
          callback(m_Handle, AV_EVENT_NEW_VIDEO_FRAME, &e.frame);
      // Needed even without a callback, or old events would be swapped back into the queue.
      events.clear();
    }
  }
}

int Player::Prepare(const std::string& address, uint16_t port, const std::string& interfaceAddress) {
  std::lock_guard<std::mutex> input(m_InputLock);
  int rc = m_Receiver.Start(address, port, interfaceAddress);
  // The input is remembered only if the receiver started, so SetUdpBuffer restarts with the last
  // one that worked.
  if (rc == DB_SUCCESS) {
    m_Address = address;
    m_Port = port;
    m_Interface = interfaceAddress;
  }
  return rc;
}

void Player::SetEventConfig(const AV_EVENT_CONFIG_S& config) {
  std::lock_guard<std::mutex> guard(m_Lock);
  // Disabling clears the pointer, and a null pointer also keeps OnVideoFrame from queuing events.
  m_Callback = config.u32Enable ? config.pfnCallback : nullptr;
}

void Player::StartVideo() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_VideoStarted = true;
}

void Player::StartAudio() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_AudioStarted = true;
}

void Player::Stop() {
  std::lock_guard<std::mutex> guard(m_Lock);
  // Only the flags drop. Receiving and analysis go on, and the counts keep their values for the
  // next start.
  m_VideoStarted = false;
  m_AudioStarted = false;
}

// The caller must hold m_Lock. Events still queued are dropped, and the next video frame has index
// 1 again.
void Player::ResetDecoding() {
  m_VideoFrames = 0;
  m_AudioFrames = 0;
  m_Video = VideoHeader();
  m_Audio = AudioHeader();
  m_AudioPts = 0;
  m_Events.clear();
}

void Player::Reset() {
  std::lock_guard<std::mutex> guard(m_Lock);
  // Releasing all that is readable discards the unread input, so frames from before the reset are
  // not counted after it. The configuration and the started flags stay.
  m_Ring->Release(m_Ring->Readable());
  m_Analyzer.Reset();
  ResetDecoding();
}

void Player::GetConfig(AV_SETTING_S& settings) {
  std::lock_guard<std::mutex> guard(m_Lock);
  settings = m_Config;
}

void Player::SetConfig(const AV_SETTING_S& settings) {
  std::lock_guard<std::mutex> guard(m_Lock);
  // The new pids and codecs apply from the next frame on; the frame counts carry on across the
  // change.
  m_Config = settings;
  // The name is text within its field.
  m_Config.szServiceName[sizeof m_Config.szServiceName - 1] = '\0';
}

bool Player::VideoMatches(const TsAnalyzer::Stream& stream) const {
  int codec = TsAnalyzer::VideoCodecOf(stream.type);
  // A negative codec means the stream type is no video codec, and must be ruled out before the
  // cast turns it into a large number.
  return codec >= 0 && static_cast<uint32_t>(codec) == m_Config.u32VideoCodec;
}

bool Player::AudioMatches(const TsAnalyzer::Stream& stream) const {
  int codec = TsAnalyzer::AudioCodecOf(stream.type);
  if (codec < 0)
    return false;
  // One MPEG audio decoder takes both MPEG-1 and MPEG-2 audio.
  auto family = [](uint32_t c) { return c == DB_ACODEC_MPEG2 ? static_cast<uint32_t>(DB_ACODEC_MPEG1) : c; };
  // Both sides are folded to MPEG-1, so a player set to either MPEG audio codec accepts a stream
  // of the other.
  return family(static_cast<uint32_t>(codec)) == family(m_Config.u32AudioCodec);
}

void Player::OnVideoFrame(uint16_t pid, const FrameDone& frame, const VideoEsParser& stream) {
  // Calls from the analyzer arrive while Run holds m_Lock, so the lock must not be taken here.
  // Frames of other pids, of a stopped player or of another codec are not counted.
  if (!m_VideoStarted || pid != m_Config.u16VideoPid || !VideoMatches(m_Analyzer.StreamOf(pid)))
    return;
  ++m_VideoFrames;
  m_Video = stream.Header();
  // The scan type is that of the frame just finished, which takes the place of the one in the
  // header.
  m_Video.interlaced = stream.LastFrameInterlaced();
  Event e;
  std::memset(&e.frame, 0, sizeof e.frame);
  // The count has already gone up, so the first frame has index 1.
  e.frame.u32FrameIndex = m_VideoFrames;
  e.frame.u32PixelFormat = m_Video.chroma;
  e.frame.u32SourceWidth = m_Video.width;
  e.frame.u32SourceHeight = m_Video.height;
  e.frame.u32Scan = m_Video.interlaced ? 1 : 2;
  // A frame without a time stamp is reported as 0.
  e.frame.u64Pts = frame.hasPts ? frame.pts : 0;
  e.frame.u32AspectWidth = m_Video.aspectW;
  e.frame.u32AspectHeight = m_Video.aspectH;
  // With no callback the frame is counted but not queued. Delivery waits until Run has released
  // the lock.
  if (m_Callback)
    m_Events.push_back(e);
}

void Player::OnAudioFrame(uint16_t pid, const FrameDone& frame, const AudioEsParser& stream) {
  if (!m_AudioStarted || pid != m_Config.u16AudioPid || !AudioMatches(m_Analyzer.StreamOf(pid)))
    return;
  ++m_AudioFrames;
  m_Audio = stream.Header();
  // A frame without a time stamp leaves the last known one in place.
  if (frame.hasPts)
    m_AudioPts = frame.pts;
}

void Player::GetStatus(AV_STATUS_INFO_S& status) {
  std::memset(&status, 0, sizeof status);
  // Read before the lock, which the player thread holds while it reads a batch.
  status.u32DmxUsedSize = m_DemuxUsed.load();
  std::lock_guard<std::mutex> guard(m_Lock);
  status.u32State = (m_VideoStarted || m_AudioStarted) ? 1 : 0;
  status.u32TsThresholdSize = m_Ring->Threshold();
  status.u32TsUsageSize = m_Ring->Usage();
  status.u32DmxBufSize = Mib(m_DemuxMib);
  status.u16VideoPid = m_Config.u16VideoPid;
  status.u16AudioPid = m_Config.u16AudioPid;
  status.u16PcrPid = m_Config.u16PcrPid;
  status.u32DecVidBufSize = Mib(m_VideoMib);
  status.u32DecAudBufSize = static_cast<uint32_t>(m_AudioKib) << 10;
  // The bytes in use stay 0 from the memset unless the pid has a parser and its decoding is
  // started.
  if (const VideoEsParser* v = m_Analyzer.Video(m_Config.u16VideoPid))
    if (m_VideoStarted)
      status.u32DecVidBufUsed = v->PendingBytes();
  if (const AudioEsParser* a = m_Analyzer.Audio(m_Config.u16AudioPid))
    if (m_AudioStarted)
      status.u32DecAudBufUsed = a->PendingBytes();

  status.u32VideoFrameCount = m_VideoFrames;
  if (m_Video.valid) {
    status.u32Width = m_Video.width;
    status.u32Height = m_Video.height;
    status.u32Scan = m_Video.interlaced ? 1 : 2;
    if (m_Video.rateDen) {
      // The rate is taken in thousandths and then split: 30000/1001 gives 29970, reported as 29
      // and 970. The 64-bit product keeps a large numerator from overflowing.
      uint64_t milli = static_cast<uint64_t>(m_Video.rateNum) * 1000 / m_Video.rateDen;
      status.u16FrameRateInt = static_cast<uint16_t>(milli / 1000);
      status.u16FrameRateDec = static_cast<uint16_t>(milli % 1000);
    }
    if (m_Config.u32VideoCodec == DB_VCODEC_MPEG2) {
      status.u32Mpeg2Profile = m_Video.profile;
      status.u32Mpeg2Level = m_Video.level;
    }
  }
  status.u32AudioFrameCount = m_AudioFrames;
  if (m_Audio.valid) {
    status.u32AudioFormat = m_Audio.format;
    status.u32SampleRate = m_Audio.sampleRate;
    status.u32BitWidth = m_Audio.bitWidth;
    status.u32Channels = m_Audio.channels;
    status.u64AudioPts = m_AudioPts;
  }
}

void Player::GetStreamInfo(AV_STREAM_INFO_S& info) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Analyzer.FillStreamInfo(info);
}

bool Player::FirstProgram(AV_SETTING_S& settings) {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Analyzer.FirstProgram(settings);
}

bool Player::SetUdpBuffer(int mib) {
  if (mib < 1)
    return false;
  mib = std::min(mib, DB_UDP_BUFFER_MAX_MIB);
  // A new ring: the input pauses while it is swapped.
  std::lock_guard<std::mutex> input(m_InputLock);
  bool running = m_Receiver.Running();
  // The receiver writes into the ring, so it must have stopped before the ring is replaced;
  // whether it ran is noted first, for the restart.
  m_Receiver.Stop();
  {
    // The producer lock keeps Inject out and m_Lock keeps the player thread out while the pointer
    // changes. Taking the two in this order after m_InputLock avoids a deadlock.
    std::lock_guard<std::mutex> producer(m_ProducerLock);
    std::lock_guard<std::mutex> guard(m_Lock);
    // Datagrams not yet read go with the old ring.
    m_Ring.reset(new DatagramRing(Mib(mib)));
    m_UdpMib = mib;
  }
  if (running)
    m_Receiver.Start(m_Address, m_Port, m_Interface);
  return true;
}

bool Player::SetDemuxBuffer(int mib) {
  if (mib < 1)
    return false;
  std::lock_guard<std::mutex> guard(m_Lock);
  // Run reads this size for each batch, so a change applies from the next batch without touching
  // the ring.
  m_DemuxMib = std::min(mib, DB_DEMUX_BUFFER_MAX_MIB);
  return true;
}

bool Player::SetVideoBuffer(int mib) {
  if (mib < 1)
    return false;
  std::lock_guard<std::mutex> guard(m_Lock);
  // This class uses the size just as a figure for GetStatus; no buffer is allocated for it, and
  // the same goes for the audio size.
  m_VideoMib = std::min(mib, DB_VIDEO_BUFFER_MAX_MIB);
  return true;
}

bool Player::SetAudioBuffer(int kib) {
  if (kib < 1)
    return false;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_AudioKib = std::min(kib, DB_AUDIO_BUFFER_MAX_KIB);
  return true;
}

void Player::Inject(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> producer(m_ProducerLock);
  uint8_t* slot = nullptr;
  // With no free slot the datagram is dropped and counted as an overflow.
  if (m_Ring->Writable(&slot, 1) != 1) {
    ++m_ReceiveCounters.overflows;
    return;
  }
  // The size must be a whole number of 188-byte packets: 1316 is 7 of them, while 1300 is not a
  // multiple.
  bool good = size > 0 && size <= DatagramRing::kSlotBytes && size % 188 == 0;
  // The length is cut to the slot size for Commit; a bad datagram is counted and passed on as not
  // good, without its bytes being copied.
  uint32_t length = static_cast<uint32_t>(std::min(size, DatagramRing::kSlotBytes));
  if (good)
    std::memcpy(slot, data, length);
  else
    ++m_ReceiveCounters.badDatagrams;
  uint64_t overflows = 0;
  m_Ring->Commit(&length, &good, 1, overflows);
  m_ReceiveCounters.overflows += overflows;
  Notify();
}

InputCounters Player::Counters() {
  std::lock_guard<std::mutex> guard(m_Lock);
  // The analyzer's counters come first, and the three kept on the receiving side are then written
  // over their fields.
  InputCounters c = m_Analyzer.Counters();
  c.datagrams = m_ReceiveCounters.datagrams.load();
  c.badDatagrams = m_ReceiveCounters.badDatagrams.load();
  c.overflows = m_ReceiveCounters.overflows.load();
  return c;
}

}  // namespace DecBridge
