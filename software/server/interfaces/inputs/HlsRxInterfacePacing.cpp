// The HLS input's packet path: the reader's callback into the queue, the pacing thread's
// hand-over by the service's DTS, and the receive rate (see HlsRxInterface.h).
#include "HlsRxInterface.h"

#include <chrono>

#include "PesParser.h"
#include "Time.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

namespace {
// PutTsPacket looks again for queue room every 10 ms; the two timeouts bound a single Send and a
// single Receive.
constexpr unsigned kQueueWaitMs = 10;
constexpr unsigned kSendTimeoutMs = 300;
constexpr unsigned kReceiveTimeoutMs = 500;
}  // namespace

uint64_t HlsRxInterface::Now() const { return m_Hooks.now ? m_Hooks.now() : XP::Time::GetTicks1M(); }

// Video sets the timeline whenever its PID is known; audio stands in only without it. A result of
// 0 means that neither PID is known.
int HlsRxInterface::GetTimedPid() const {
  const int video = m_VideoPid.load();
  return video > 0 ? video : m_AudioPid.load();
}

void HlsRxInterface::PutTsPacket(const Vireo::TsPacket& packet) {
  // The reader is held back while the queue is full, unless it is being stopped.
  while (m_PacketQueue.GetMessageCount() >= m_MaxQueueCount && !m_Stopping.load())
    XP::CThread::Sleep(kQueueWaitMs);
  // Another wait of up to 300 ms is possible here, also after m_Stopping ended the loop above. A
  // packet that still finds no room is dropped and logged.
  if (!m_PacketQueue.Send(packet, kSendTimeoutMs))
    m_Log.error("HlsRxInterface::%s() - receive packets overflow!", "PutTsPacket");
}

bool HlsRxInterface::ProcessPackets() {
  Vireo::TsPacket packet;
  if (!m_PacketQueue.Receive(packet, kReceiveTimeoutMs)) {
    // Half a second without a packet counts as silence, so the last rate must not stay on show.
    ResetBitrateStats();
    return true;
  }
  // When the reader paces its own output, packets pass straight through. Otherwise a packet
  // refused by WaitTimeToSend is neither counted nor delivered.
  if (!m_ControlOutputRateByVireo.load() && !WaitTimeToSend(packet)) return true;
  // Counted here, where the stream leaves at its own pace, not where the reader fills the
  // queue at download speed.
  UpdateInputBitrate(packet);
  m_TsDelegate(packet);
  return true;
}

// Sleeps only on a packet that starts a PES on the timed PID. Everything else passes at once, yet
// stays in order, because the one pacing thread holds the queue behind the sleeping packet.
bool HlsRxInterface::WaitTimeToSend(const Vireo::TsPacket& packet) {
  if (!packet.GetPayloadUnitStartIndicator()) return true;
  const int pid = GetTimedPid();
  if (pid == 0) {
    SetControlOutputRateByVireo(true);
    return true;
  }
  if (packet.GetPid() != pid) return true;
  const int64_t now = static_cast<int64_t>(Now());
  PesParser parser;
  parser.PutTsPacket(packet);
  const int64_t dts = parser.HasDts() ? parser.GetDts() : parser.HasPts() ? parser.GetPts() : 0;
  // From 90 kHz ticks to microseconds, multiplying first to keep the fraction: 90000 ticks give
  // 1000000.
  const int64_t timeDts = dts * 1000 / 90;
  int64_t delay = 0;
  if (m_TimelineReset.exchange(false)) {
    // The first timed packet after a reset leaves at once and ties stream time to the local clock
    // for those that follow.
    m_TimeOffset = now - timeDts;
    ResetBitrateStats();
  } else {
    // Aims 100 ms ahead of the due time. With a clock of 5000000 and timeDts 1000000 at the
    // anchor, the offset is 4000000; timeDts 1500000 seen at 5200000 then gives a delay of 200000.
    delay = timeDts - THREAD_SCHEDULE_TORERANCE_TIME - now + m_TimeOffset;
    // More than 3 s off in either direction is taken as a new timeline, not as a wait, so a DTS
    // jump cannot stall the output.
    if (delay < -REBASE_WINDOW_US || delay > REBASE_WINDOW_US) {
      m_Log.info(
          "HlsRxInterface::%s() - pid: %d, dts:%lld,timeDts:%lld,timeNow:%lld m_TimeOffset:%lld,delay:%lld\n",
          "WaitTimeToSend", pid, static_cast<long long>(dts), static_cast<long long>(timeDts),
          static_cast<long long>(now), static_cast<long long>(m_TimeOffset), static_cast<long long>(delay));
      m_TimeOffset = now - timeDts;
      delay = 0;
      ResetBitrateStats();
    }
  }
  // A packet that is late but within the window goes out without a wait, which lets the output
  // catch up.
  if (delay >= 1) {
    const uint64_t generation = m_Generation.load();
    MicroSleep(static_cast<uint64_t>(delay));
    // Reconfigured or stopped meanwhile: the packet belongs to the old stream.
    if (m_Generation.load() != generation) return false;
  }
  return true;
}

void HlsRxInterface::BumpGeneration() {
  {
    // Changing the counter under the sleeper's mutex keeps the wake-up from falling between its
    // test of the counter and its wait.
    std::lock_guard<std::mutex> lock(m_SleepLock);
    m_Generation.fetch_add(1);
  }
  m_SleepCv.notify_all();
}

void HlsRxInterface::MicroSleep(uint64_t us) {
  if (m_Hooks.sleep) return m_Hooks.sleep(us);
  const uint64_t generation = m_Generation.load();
  std::unique_lock<std::mutex> lock(m_SleepLock);
  // The predicate sends spurious wake-ups back to sleep; only a new generation or the timeout ends
  // the wait.
  m_SleepCv.wait_for(lock, std::chrono::microseconds(us), [&] { return m_Generation.load() != generation; });
}

void HlsRxInterface::SetControlOutputRateByVireo(bool control) {
  std::shared_ptr<Vireo::HlsTsInput> reader = Reader();
  // The exchange lets only a real change reach the reader. Without a reader the flag keeps its
  // value.
  if (!reader || m_ControlOutputRateByVireo.exchange(control) == control) return;
  reader->SetControlOutputRateByVireo(control);
}

bool HlsRxInterface::GetPrimaryTimelineDts90k(const Vireo::TsPacket& packet, long long& dts) const {
  const int pid = GetTimedPid();
  // Unlike WaitTimeToSend, which falls back to 0, a packet without a usable time stamp is reported
  // as false and leaves dts untouched.
  if (!packet.GetPayloadUnitStartIndicator() || pid == 0 || packet.GetPid() != pid) return false;
  PesParser parser;
  parser.PutTsPacket(packet);
  if (parser.HasDts()) {
    dts = parser.GetDts();
    return true;
  }
  if (parser.HasPts()) {
    dts = parser.GetPts();
    return true;
  }
  return false;
}

void HlsRxInterface::HandleBitrateDiscontinuity(const Vireo::TsPacket& packet) {
  long long dts = 0;
  if (!GetPrimaryTimelineDts90k(packet, dts)) return;
  // After 900000, a DTS of 1170000 (exactly 3 s on) is still continuous, while 1170001 or 899999
  // starts a new window. A stored -1 means nothing to compare with yet.
  if (m_LastDts90k >= 0 && (dts < m_LastDts90k || dts > m_LastDts90k + DTS_DISCONTINUITY_90K)) {
    m_Log.info("HlsRxInterface::%s() bitrate window reset on timeline discontinuity, oldDts=%lld newDts=%lld",
               "HandleBitrateDiscontinuity", static_cast<long long>(m_LastDts90k), dts);
    ResetBitrateStats();
    // This already runs on the rate's own thread, so the reset is done on the spot and the request
    // withdrawn; otherwise the next packet would reset the window again.
    m_ResetRate.store(false);
    m_BitrateCalculator.Reset();
    m_PacketCount = 0;
    m_RateSince = Now();
  }
  m_LastDts90k = dts;
}

void HlsRxInterface::UpdateInputBitrate(const Vireo::TsPacket& packet) {
  // A reset asked from another thread is carried out here, by the rate's one writer.
  if (m_ResetRate.exchange(false)) {
    m_BitrateCalculator.Reset();
    m_PacketCount = 0;
    m_LastDts90k = -1;
    m_RateSince = Now();
  }
  // Checked before the packet is counted, so the packet that breaks the timeline belongs to the
  // new window.
  HandleBitrateDiscontinuity(packet);
  m_BitrateCalculator.PutTsPacket(packet);
  ++m_PacketCount;
  const uint64_t now = Now();
  // Every 5000 packets, and at least once a second, so a slow stream shows its rate early.
  if (m_PacketCount >= RATE_PACKETS || now - m_RateSince >= RATE_PERIOD_US) {
    m_RxBitrate.store(m_BitrateCalculator.CalculateBitrate());
    m_PacketCount = 0;
    m_RateSince = now;
  }
}

void HlsRxInterface::ResetBitrateStats() {
  // The zero shows at once to readers of the rate, while the calculator is left to the pacing
  // thread.
  m_RxBitrate.store(0);
  m_ResetRate.store(true);
}

uint64_t HlsRxInterface::GetRxBitrate() {
  if (!HasReader()) return 0;
  const uint64_t rate = m_RxBitrate.load();
  Talon::CDataEngine::AttachThread();
  // Exactly 20971520 bit/s is still STATUS_NORMAL; one more raises STATUS_ALARM.
  Publish("hlsrxRateExceedStatus", std::to_string(static_cast<int>(RateStatus(rate))));
  Talon::CDataEngine::DetachThread();
  return rate;
}
