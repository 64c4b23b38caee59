// The SRT output's status: the 1000 ms job, the statistics and the counter reset (see
// SrtTxInterface.h).
#include "SrtTxInterface.h"

#include "talon/CServerDataEngine.h"

namespace {

std::string Number(uint64_t value) { return std::to_string(value); }

}  // namespace

void SrtTxInterface::UpdateSrtOutputStatus() {
  // A copy receiver that could not start is tried again while the output is on. The job only
  // tries the lock: a turn-off holding it waits for this job to end.
  std::unique_lock<std::recursive_mutex> lock(m_Lock, std::try_to_lock);
  if (lock.owns_lock()) {
    if (m_Output && !m_TsPacketRx.IsStarted()) m_TsPacketRx.Process();
    lock.unlock();
  }
  std::lock_guard<std::mutex> stats(m_StatsLock);
  Vireo::SrtOutputStatus_t status;
  {
    // Held across the read only: a turn-off cannot destroy the output under it.
    std::lock_guard<std::mutex> g(m_OutputLock);
    if (!m_Output) return;
    status = m_Output->GetStatus(false);
  }
  const uint32_t connection = Srt::Translate(status.connectionState);
  m_ConnectionStatus.store(connection);
  const uint64_t bitrate = m_Bitrate.CalculateBitrate();
  const Presence_e presence = connection == CONNECTION_CONNECTED ? PRESENCE_PRESENT : PRESENCE_ABSENT;
  if (m_Bitrate.IsStable()) Publish("outputBitrate", Number(bitrate), Talon::COid(0));
  Publish("outputPresence", Number(presence), Talon::COid(0));
  m_StatusDelegate(status);
}

void SrtTxInterface::UpdateSrtOutputStatistics(const Vireo::SrtOutputStatus_t& s) {
  Publish("srtoutputConnectionState", Number(Srt::Translate(s.connectionState)), m_Oid);
  Publish("srtoutputReconnections", Number(s.reconnections), m_Oid);
  Publish("srtoutputRemoteIpAddressStatus", s.remoteIp.GetIp(), m_Oid);
  Publish("srtoutputRemotePortStatus", Number(s.remotePort), m_Oid);
  Publish("srtoutputLocalPortStatus", Number(s.localPort), m_Oid);
  Publish("srtoutputEncryptionModeStatus", Number(Srt::Translate(s.encryptionMode)), m_Oid);
  Publish("srtoutputUpTime", Number(s.upTime), m_Oid);
  Publish("srtoutputRoundTripTime", Number(s.roundTripTime), m_Oid);
  Publish("srtoutputBufferSize", Number(s.bufferSize), m_Oid);
  Publish("srtoutputLatencyStatus", Number(s.latency), m_Oid);
  Publish("srtoutputConnectionError", Number(Srt::Translate(s.connectionError)), m_Oid);
  Publish("srtoutputRemoteDecryptionState", Number(Srt::Translate(s.remoteDecryptionState)), m_Oid);
  Publish("srtoutputSentPackets", Number(s.sentPackets), m_Oid);
  Publish("srtoutputSentBytes", Number(s.sentBytes), m_Oid);
  Publish("srtoutputResentPackets", Number(s.resentPackets), m_Oid);
  Publish("srtoutputResentBytes", Number(s.resentBytes), m_Oid);
  Publish("srtoutputMaximumBandwidth", Number(s.maximumBandwidth), m_Oid);
  Publish("srtoutputPathMaximumBandwidth", Number(s.pathMaximumBandwidth), m_Oid);
}

// Under m_Lock (a write handler): the output exists until this returns.
void SrtTxInterface::ResetStatistics() {
  m_Log.debug("SrtTxInterface::%s() ", "ResetStatistics");
  std::lock_guard<std::mutex> stats(m_StatsLock);
  Vireo::SrtOutputStatus_t status;
  {
    std::lock_guard<std::mutex> g(m_OutputLock);
    if (!m_Output) return;
    status = m_Output->GetStatus(true);
  }
  m_StatusDelegate(status);
}

void SrtTxInterface::CountReset() {
  const std::string now = ReadText("datetimeNow", Talon::COid(0));
  ResetStatistics();
  Publish("srtoutputLastCounterReset", now, m_Oid);
}
