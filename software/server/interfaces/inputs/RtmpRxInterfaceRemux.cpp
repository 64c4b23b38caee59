// The RTMP input's re-multiplexer: the container's program map and access units into a
// transport stream of one program, number 4096, every PID plus 256 (see RtmpRxInterface.h).
#include "RtmpRxInterface.h"

#include "Time.h"

namespace {

// Feeds the container's streams to the transport generator under new numbers and guards their
// timing. ReceiveProgramMap picks the video PID, renumbers a single-program map and restarts the
// generator. ReceiveAu checks units against the last video DTS, and SchedulerCallback sets the
// clock from IDR pictures before passing them on. Generated packets come back through
// ReceiveTsPacket, which forwards them only while the bitrate job reports sync. The methods call
// each other with m_RemuxLock held, so it has to be recursive.
const uint64_t kSyncGraceUs = 1000000;
const uint64_t kMaxVideoDtsStep = 18000;  // 90 kHz ticks: 0.2 s

const Vireo::Pcr& MaxSyncDelta() {
  static const Vireo::Pcr delta(RtmpRxInterface::MAX_SYNC_DELTA_SECONDS * Vireo::Pcr::CLOCK_FREQUENCY);
  return delta;
}

}  // namespace

bool RtmpRxInterface::IsVideo(Vireo::Program::StreamType_e type) {
  return type == Vireo::Program::STREAM_TYPE_MPEG2_VIDEO || type == Vireo::Program::STREAM_TYPE_H264 ||
         type == Vireo::Program::STREAM_TYPE_HEVC;
}

bool RtmpRxInterface::IsIdrFrame(const unsigned char* data, int size) {
  if (!data || size < 5) return false;
  bool delimiter = false;
  // The last i is size - 5, which keeps data[i + 4] inside the buffer. A four-byte start code is
  // found through its last three bytes.
  for (int i = 0; i < size - 4; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (!delimiter) {
      delimiter = data[i + 3] == 0x09 && data[i + 4] == 0xF0;
    } else if ((data[i + 3] & 0x9F) == 0x05) {
      return true;
    }
  }
  return false;
}

void RtmpRxInterface::LimitedError(LineLimit_t& limit, const char* text) {
  const uint64_t now = XP::Time::GetTicks1M();
  uint64_t held = 0;
  {
    std::lock_guard<std::mutex> lock(limit.lock);
    // With 30 errors inside one second the first is printed and 29 are counted; the next one after
    // that second prints with "29 more". The lock is released before logging.
    if (limit.printed && now - limit.last < 1000000) {
      ++limit.held;
      return;
    }
    limit.printed = true;
    limit.last = now;
    held = limit.held;
    limit.held = 0;
  }
  if (held)
    m_Log.error("%s(%llu more since the last line)", text, static_cast<unsigned long long>(held));
  else
    m_Log.error("%s", text);
}

uint64_t RtmpRxInterface::Wall27M() const { return m_Clock ? m_Clock() : XP::Time::GetTicks27M(); }

std::map<uint32_t, Vireo::Program> RtmpRxInterface::GetModifiedProgramMap() const {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  return m_ModifiedProgramMap;
}

uint32_t RtmpRxInterface::GetVideoPid() const {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  return m_VideoPid;
}

void RtmpRxInterface::TsGeneratorSetUp() {
  Vireo::TsTransportGenerator::Interval_t intervals;
  intervals.psi = 300;
  intervals.pcr = 20;
  intervals.si = 300;
  m_TsGenerator->SetCustomTimingIntervals(intervals);
  m_TsGenerator->SetTimingIntervalMethod(1);
  m_TsGenerator->SetDelay(1500);
  // A lock still held from before the stop keeps its rate: the next lock may be far off
  // (the drift test holds it), and 10 Mbit/s would not carry a stream near the limit.
  uint64_t rate = MIN_MUX_RATE;
  if (m_BitrateLocked && m_MuxRate > rate) rate = m_MuxRate;
  m_TsGenerator->SetBitrate(rate);
  // Must come before the container starts, since the first program map already starts the
  // generator.
  m_TsGenerator->SubscribeTsPacket(GeneratorFunctor());
}

void RtmpRxInterface::ReceiveProgramMap(const std::map<uint32_t, Vireo::Program>& map) {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  m_TsGenerator->PutProgramMap(std::map<uint32_t, Vireo::Program>());
  // An empty map only clears the generator's map; the generator keeps running and m_VideoPid stays
  // as it was.
  if (map.empty()) return;
  TsGeneratorStop();
  m_VideoPid = NO_PID;
  if (map.size() == 1) {
    const Vireo::Program& program = map.begin()->second;
    for (const Vireo::Program::Stream_t& stream : program.streams) {
      if (!IsVideo(stream.type)) continue;
      // The first video stream wins. The PID is kept without the offset because ReceiveAu compares
      // it with the container's own PIDs; while it is NO_PID, units are dropped.
      m_VideoPid = stream.pid;
      m_ProgramMap = map;
      CopyAndModifyProgramInfo(m_ProgramMap);
      break;
    }
  } else {
    m_Log.error("Transcoder::%s()%d: More than 1 map found in program map.", "ReceiveProgramMap", 665);
  }
  m_Log.debug("create new program info");
  m_TsGenerator->PutProgramMap(m_ModifiedProgramMap);
  TsGeneratorStart();
}

void RtmpRxInterface::CopyAndModifyProgramInfo(const std::map<uint32_t, Vireo::Program>& map) {
  m_ModifiedProgramMap.clear();
  if (map.size() != 1) return;
  Vireo::Program program = map.begin()->second;
  program.programNumber = m_ProgramNumber;
  if (program.serviceType == 0) program.serviceType = 1;
  // PID 257 becomes 513, for example. SchedulerCallback adds the same offset to each unit, so the
  // two must change together.
  for (Vireo::Program::Stream_t& stream : program.streams) stream.pid += m_PidOffset;
  if (program.serviceName.empty()) program.serviceName = "Service01";
  if (program.providerName.empty()) program.providerName = "norwick";
  m_ModifiedProgramMap[m_ProgramNumber] = program;
}

void RtmpRxInterface::ReceiveAu(uint32_t, uint32_t pid, const Vireo::AccessUnit& au) {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  if (m_VideoPid == NO_PID || !m_TsGeneratorRunning.load()) return;
  const uint64_t now = XP::Time::GetTicks1M();
  if (m_SyncGrace.load() && m_SyncGraceEnd < now) m_SyncGrace.store(false);
  const Vireo::Pcr& pts = au.GetPts();
  const Vireo::Pcr& dts = au.GetDts();
  if (pid != m_VideoPid) {
    // Audio waits for the first video unit after a generator start, because the video DTS is its
    // only reference.
    if (!m_LastVideoDts.IsValid()) return;
    // Audio more than five seconds from the last video DTS is dropped unit by unit, without
    // restarting the generator.
    if (m_LastVideoDts.AbsDiff(pts).GetValue() > MaxSyncDelta().GetValue()) {
      LimitedError(m_AudioSyncLine, "Audio out of sync with video ");
      return;
    }
    SchedulerCallback(pid, au);
    return;
  }
  if (!m_FirstVideoDts.IsValid()) {
    m_FirstVideoDts = dts;
    m_LastVideoDts = dts;
    // For one second after the first video unit large forward steps are tolerated, so an initial
    // burst or gap does not cause a restart.
    m_SyncGrace.store(true);
    m_SyncGraceEnd = now + kSyncGraceUs;
    SchedulerCallback(pid, au);
    return;
  }
  // A DTS going backwards is an error even during the grace second. After it, a step of 18000
  // ticks still passes and 18001 does not; at 25 frames a second the normal step is 3600.
  const bool error =
      m_LastVideoDts.IsValid() &&
      (dts.IsEarlierThan(m_LastVideoDts) ||
       (!m_SyncGrace.load() && m_LastVideoDts.AbsDiff(dts).GetBase() > kMaxVideoDtsStep));
  if (error) {
    LimitedError(m_DtsErrorLine, "DTS error, reset STC.");
    // The stop also clears both video DTS values, so this unit is dropped and the next video unit
    // becomes the new reference with a fresh grace second.
    TsGeneratorStop();
    TsGeneratorStart();
    return;
  }
  m_LastVideoDts = dts;
  SchedulerCallback(pid, au);
}

void RtmpRxInterface::SchedulerCallback(uint32_t pid, const Vireo::AccessUnit& au) {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  const Vireo::Pcr wall(Wall27M());
  const Vireo::Pcr& dts = au.GetDts();
  // Only IDR pictures move the clock; other units go straight to the generator below.
  if (pid == m_VideoPid && dts.IsValid() && IsIdrFrame(au.GetData(), static_cast<int>(au.GetSize()))) {
    if (!m_Stc) {
      m_Stc = std::make_shared<Vireo::RealTimeStc>();
      m_Stc->UpdateClock(dts, wall);
      m_Log.debug("create new stc");
      m_TsGenerator->SetStc(m_ProgramNumber, m_Stc);
      m_StcResetPending = false;
    } else {
      // After a generator restart the existing clock is handed over again, once, at the first IDR
      // picture.
      if (m_StcResetPending) {
        m_TsGenerator->SetStc(m_ProgramNumber, m_Stc);
        m_StcResetPending = false;
      }
      m_Stc->UpdateClock(dts, wall);
    }
  }
  m_TsGenerator->PutAccessUnit(m_PidOffset + pid, au);
}

void RtmpRxInterface::TsGeneratorStop() {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  // A second stop does nothing, so the stop path may call this even if no map ever started the
  // generator.
  if (!m_TsGeneratorRunning.exchange(false)) return;
  m_TsGenerator->Stop();
  ClearSync();
}

void RtmpRxInterface::TsGeneratorStart() {
  std::lock_guard<std::recursive_mutex> lock(m_RemuxLock);
  if (m_TsGeneratorRunning.exchange(true)) return;
  m_TsGenerator->Start();
}

// The clock object itself is kept; the pending flag makes SchedulerCallback attach it again.
void RtmpRxInterface::ClearSync() {
  m_FirstVideoDts.Invalidate();
  m_LastVideoDts.Invalidate();
  m_StcResetPending = true;
}

void RtmpRxInterface::ReceiveTsPacket(const Vireo::TsPacket& packet, unsigned long long) {
  // Reads only an atomic and takes no m_RemuxLock: TsGeneratorStop holds that lock while it stops
  // the generator whose thread runs this.
  if (m_TsOutputInSync.load()) m_TsDelegate(packet);
}
