// The SRT input's statistics: the status variables from the receiver's record, the three
// counter alarms, the rate check, the bitrate feed, the packets-per-message count and the
// counter reset (see SrtRxInterface.h).
#include "SrtRxInterface.h"

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

// Publishes the receiver's statistics and passes its bitrate and packet counts on. The status poll
// and the counter reset meet in UpdateSrtInputStatisticsStatus, and both hold m_StatsLock from
// reading the record until it is published, so an older record cannot overwrite a newer one.
// Without a receiver the poll publishes a default record, while the reset publishes no statistics.
std::string Number(uint64_t value) { return std::to_string(value); }


}  // namespace

void SrtRxInterface::UpdateSrtInputStatus() {
  // This mutex is not recursive, so neither GetStatus nor UpdateSrtInputStatisticsStatus may lock
  // it again.
  std::lock_guard<std::mutex> lock(m_StatsLock);
  UpdateSrtInputStatisticsStatus(GetStatus());
}

Vireo::SrtInputStatus_t SrtRxInterface::GetStatus() {
  std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput();
  return input ? input->GetStatus(false) : Vireo::SrtInputStatus_t();
}

void SrtRxInterface::UpdateSrtInputStatisticsStatus(const Vireo::SrtInputStatus_t& s) {
  Publish("srtinputConnectionState", Number(Srt::Translate(s.connectionState)));
  Publish("srtinputReconnections", Number(s.reconnections));
  Publish("srtinputRemoteIpAddressStatus", s.remoteIp.GetIp());
  Publish("srtinputRemotePortStatus", Number(s.remotePort));
  Publish("srtinputLocalPortStatus", Number(s.localPort));
  Publish("srtinputEncryptionModeStatus", Number(Srt::Translate(s.encryptionMode)));
  Publish("srtinputUpTime", Number(s.upTime));
  Publish("srtinputRoundTripTime", Number(s.roundTripTime));
  Publish("srtinputBufferSize", Number(s.bufferSize));
  Publish("srtinputLatencyStatus", Number(s.latency));
  Publish("srtinputConnectionError", Number(Srt::Translate(s.connectionError)));
  Publish("srtinputDecryptionState", Number(Srt::Translate(s.decryptionState)));
  // This count comes from UpdateTpPerSrt and not from the receiver's record. It is atomic because
  // it is stored without m_StatsLock.
  Publish("srtinputTsPacketsPerSrtPacket", Number(m_TpPerSrt.load()));
  Publish("srtinputReceivedPackets", Number(s.receivedPackets));
  Publish("srtinputReceivedBytes", Number(s.receivedBytes));
  Publish("srtinputLostPackets", Number(s.lostPackets));
  Publish("srtinputUncorrectedPackets", Number(s.uncorrectedPackets));
  Publish("srtinputRecoveredPackets", Number(s.recoveredPackets));
  Publish("srtinputLinkBandwidth", Number(s.linkBandwidth));
  Publish("srtinputNaks", Number(s.naks));
  // Each alarm compares its counter with its own previous count, which is why the caller must hold
  // m_StatsLock.
  Publish("srtinputNakStatus", ReceiverVars::AlarmStatus(s.naks, m_PrevNaks));
  Publish("srtinputUncorrectedStatus", ReceiverVars::AlarmStatus(s.uncorrectedPackets, m_PrevUncorrected));
  Publish("srtinputLostStatus", ReceiverVars::AlarmStatus(s.lostPackets, m_PrevLost));
}

void SrtRxInterface::ResetStatistics() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput();
  if (!input) return;
  // The true asks for a reset, where the poll passes false. Publishing within the same lock lets
  // the alarms see this record before the next poll.
  UpdateSrtInputStatisticsStatus(input->GetStatus(true));
}

void SrtRxInterface::CountReset() {
  // Read before the reset, so the published time is not later than the reset itself.
  const std::string now = ReadText("datetimeNow", Talon::COid(0));
  ResetStatistics();
  Publish("srtinputLastCounterReset", now);
}

uint64_t SrtRxInterface::GetSrtInputBitrate() {
  std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput();
  // With no receiver this returns 0 and publishes no rate.
  return input ? m_Vars.PublishRate(input->GetCalculatedBitrate()) : 0;
}

void SrtRxInterface::UpdateBitrateStatus() {
  std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput();
  if (input) m_InputStatusDelegate(input->GetCalculatedBitrate());
}

// Only forwards the count; m_TpPerSrt changes when UpdateTpPerSrt is called.
void SrtRxInterface::UpdateTpPerSrtStatus(unsigned int count) { m_TpPerSrtDelegate(count); }
