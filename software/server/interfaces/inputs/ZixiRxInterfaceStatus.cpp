// The Zixi input's statistics: the status variables from the receiver's record, the two
// packet-loss alarms, the rate check, the packets-per-datagram count and the counter reset
// (see ZixiRxInterface.h).
#include "ZixiRxInterface.h"

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

namespace {

std::string Number(uint64_t value) { return std::to_string(value); }


}  // namespace

// The lock covers both the read and the publication, so a poll and a counter reset cannot
// interleave their values or race on the previous counts behind the two alarms.
void ZixiRxInterface::UpdateZixiInputStatus() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  UpdateZixiInputStatisticsStatus(GetStatus());
}

// The local shared reference keeps the receiver alive during the call, even if the input is torn
// down meanwhile. Without a receiver the caller gets a value-initialised record.
Vireo::ZixiInputStatus_t ZixiRxInterface::GetStatus() {
  std::shared_ptr<Vireo::ZixiTsInput> input = CurrentInput();
  return input ? input->GetStatus(false) : Vireo::ZixiInputStatus_t();
}

// Takes no lock itself: both callers here already hold m_StatsLock, which is not recursive, so
// locking again would deadlock.
void ZixiRxInterface::UpdateZixiInputStatisticsStatus(const Vireo::ZixiInputStatus_t& s) {
  Publish("zixiinputConnectionState", Number(Zixi::Translate(s.connectionState)));
  Publish("zixiinputCurrentRemoteIndex", Number(s.currentRemoteIndex));
  Publish("zixiinputReconnections", Number(s.reconnections));
  Publish("zixiinputConnectionError", Number(Zixi::Translate(s.connectionError)));
  Publish("zixiinputDecryptionState", Number(Zixi::Translate(s.decryptionState)));
  Publish("zixiinputUpTime", Number(s.upTime));
  Publish("zixiinputRoundTripTime", Number(s.roundTripTime));
  Publish("zixiinputJitter", Number(s.jitter));
  Publish("zixiinputReceivedPackets", Number(s.receivedPackets));
  Publish("zixiinputReceivedBytes", Number(s.receivedBytes));
  Publish("zixiinputDroppedPackets", Number(s.droppedPackets));
  Publish("zixiinputNotRecoveredPackets", Number(s.notRecoveredPackets));
  Publish("zixiinputFecPackets", Number(s.fecPackets));
  Publish("zixiinputFecRecoveredPackets", Number(s.fecRecoveredPackets));
  Publish("zixiinputArqPackets", Number(s.arqPackets));
  Publish("zixiinputArqRecoveredPackets", Number(s.arqRecoveredPackets));
  Publish("zixiinputArqDuplicatePackets", Number(s.arqDuplicatePackets));
  Publish("zixiinputArqRequests", Number(s.arqRequests));
  // Each alarm compares against its own previous count, so a rise in one counter leaves the other
  // alarm alone.
  Publish("zixiinputDroppedPacketsStatus", ReceiverVars::AlarmStatus(s.droppedPackets, m_PrevDropped));
  Publish("zixiinputNotRecoveredPacketsStatus", ReceiverVars::AlarmStatus(s.notRecoveredPackets, m_PrevNotRecovered));
}

// With no receiver it returns before publishing, so the last values stay, whereas a poll would
// overwrite them with the defaults.
void ZixiRxInterface::ResetStatistics() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  std::shared_ptr<Vireo::ZixiTsInput> input = CurrentInput();
  if (!input) return;
  UpdateZixiInputStatisticsStatus(input->GetStatus(true));
}

// The time is read before the reset and published after it, even when there was no receiver to
// reset.
void ZixiRxInterface::CountReset() {
  const std::string now = m_Vars.ReadText("datetimeNow", Talon::COid(0));
  ResetStatistics();
  Publish("zixiinputLastCounterReset", now);
}

// Without a receiver it returns 0 and publishes no rate.
uint64_t ZixiRxInterface::GetRxBitrate() {
  std::shared_ptr<Vireo::ZixiTsInput> input = CurrentInput();
  return input ? m_Vars.PublishRate(input->GetCalculatedBitrate()) : 0;
}

void ZixiRxInterface::UpdateTpPerZixiStatus(unsigned int count) { m_TpPerZixiDelegate(count); }

void ZixiRxInterface::UpdateTpPerZixiVar() { Publish("zixiinputTsPacketsPerZixiPacket", Number(m_TpPerZixi.load())); }
