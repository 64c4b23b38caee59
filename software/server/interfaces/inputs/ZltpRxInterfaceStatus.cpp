// The ZLTP input's statistics: the status variables from the receiver's record, the lost and
// rate alarms, the bitrate feed, the packets-per-datagram count and the counter reset (see
// ZltpRxInterface.h).
#include "ZltpRxInterface.h"

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

namespace {

std::string Number(uint64_t value) { return std::to_string(value); }

}  // namespace

// Reading inside the lock keeps the order right: a record read before a counter reset cannot be
// published after it.
void ZltpRxInterface::UpdateZltpInputStatus() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  UpdateZltpInputStatisticsStatus(GetStatus());
}

// Passes false, where ResetStatistics passes true to reset the counters. Without a receiver the
// record's defaults are returned and published.
Vireo::ZltpInputStatus_t ZltpRxInterface::GetStatus() {
  std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput();
  return input ? input->GetStatus(false) : Vireo::ZltpInputStatus_t();
}

// The caller must hold m_StatsLock, because the alarm at the end uses m_PrevLost; the method does
// not lock by itself.
void ZltpRxInterface::UpdateZltpInputStatisticsStatus(const Vireo::ZltpInputStatus_t& s) {
  Publish("zltpinputConnectionState", Number(Zltp::Translate(s.connectionState)));
  Publish("zltpinputReconnections", Number(s.reconnections));
  Publish("zltpinputRemoteIpAddressStatus", s.remoteIp.GetIp());
  Publish("zltpinputRemotePortStatus", Number(s.remotePort));
  Publish("zltpinputUpTime", Number(s.upTime));
  Publish("zltpinputRoundTripTime", Number(s.roundTripTime));
  Publish("zltpinputJitterTime", Number(s.jitterTime));
  Publish("zltpinputMaxDelay", Number(s.maxDelay));
  Publish("zltpinputCurDelay", Number(s.curDelay));
  Publish("zltpinputPktDelay", Number(s.pktDelay));
  Publish("zltpinputSndTime", Number(s.sndTime));
  Publish("zltpinputRcvTime", Number(s.rcvTime));
  Publish("zltpinputBufSize", Number(s.bufSize));
  Publish("zltpinputTimeNow", Number(s.timeNow));
  Publish("zltpinputConnectionError", Number(Zltp::Translate(s.connectionError)));
  // This count comes from the atomic that UpdateTpPerZltp stores, not from the record, so neither
  // a reset nor a missing receiver sets it to zero.
  Publish("zltpinputTsPacketsPerZltpPacket", Number(m_TpPerZltp.load()));
  Publish("zltpinputReceivedPackets", Number(s.receivedPackets));
  Publish("zltpinputLostPackets", Number(s.lostPackets));
  Publish("zltpinputDroppedPackets", Number(s.droppedPackets));
  Publish("zltpinputRecoveredPackets", Number(s.recoveredPackets));
  Publish("zltpinputLinkBandwidth", Number(s.linkBandwidth));
  // Raised for one period per rise of the count; a reset that lowers it reads as normal.
  Publish("zltpinputLostStatus", ReceiverVars::AlarmStatus(s.lostPackets, m_PrevLost));
}

// Publishes the record returned by the resetting read at once instead of waiting for the next
// poll. Without a receiver the published values stay as they are.
void ZltpRxInterface::ResetStatistics() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput();
  if (!input) return;
  UpdateZltpInputStatisticsStatus(input->GetStatus(true));
}

// The time is taken before the reset, and is published even if no receiver was there.
void ZltpRxInterface::CountReset() {
  const std::string now = m_Vars.ReadText("datetimeNow", Talon::COid(0));
  ResetStatistics();
  Publish("zltpinputLastCounterReset", now);
}

// Returns 0 without publishing a rate when there is no receiver.
uint64_t ZltpRxInterface::GetZltpInputBitrate() {
  std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput();
  return input ? m_Vars.PublishRate(input->GetCalculatedBitrate()) : 0;
}

// Subscribers hear nothing while there is no receiver; they are not sent a 0.
void ZltpRxInterface::UpdateBitrateStatus() {
  std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput();
  if (input) m_InputStatusDelegate(input->GetCalculatedBitrate());
}

// Passes the count on without storing it; m_TpPerZltp changes only through UpdateTpPerZltp.
void ZltpRxInterface::UpdateTpPerZltpStatus(unsigned int count) { m_TpPerZltpDelegate(count); }
