// The MPEG-over-IP receiver's status: the 2000 ms pass, the received bitrate with its
// rate-exceed status, the RTP counters and their reset.
#include "MpegIpReceive.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

// Carries what the socket input measures into the receiver's status labels. The input's IP status
// arrives through UpdateIpStatus and is parked in two members, which the periodic UpdateStatus
// loads and publishes together with the RTP counters and the IGMP version. That pass also logs
// newly dropped datagrams and retries a failed configuration. Values shared under m_Lock are
// copied or swapped in short blocks, and the publishing happens outside them.
IpEncapsulation_e MpegIpReceive::Translate(Vireo::TsInputIp::Encapsulation_e encapsulation) {
  switch (encapsulation) {
    case Vireo::TsInputIp::EncapsulationUdp:
      return IP_ENCAPSULATION_UDP;
    case Vireo::TsInputIp::EncapsulationRtp:
      return IP_ENCAPSULATION_RTP;
    default:
      return IP_ENCAPSULATION_NONE;
  }
}

// Runs on the socket's receive thread, so it only stores two values and leaves publishing to
// UpdateStatus. The encapsulation is kept in the media layer's numbering and translated when it is
// published.
void MpegIpReceive::UpdateIpStatus(const Vireo::TsInputIp::IpStatus_t& status) {
  m_PacketsPerIpPacket.store(status.packetsPerDatagram);
  m_Encapsulation.store(static_cast<uint32_t>(status.encapsulation));
}

void MpegIpReceive::UpdateStatus() {
  // Without lock the stored figures may still describe the previous stream, so zeros are published
  // in their place.
  const bool inSync = Talon::CParam(ReadText("inputsrcSync", m_Vars.Instance())).ToInt32(0) == LOCK_LOCKED;
  if (inSync) {
    Publish("mpegiprxTsPacketsPerIpPacket", std::to_string(m_PacketsPerIpPacket.load()));
    const auto encapsulation = static_cast<Vireo::TsInputIp::Encapsulation_e>(m_Encapsulation.load());
    Publish("mpegiprxEncapsulation", std::to_string(static_cast<int>(Translate(encapsulation))));
  } else {
    Publish("mpegiprxTsPacketsPerIpPacket", "0");
    Publish("mpegiprxEncapsulation", "0");
  }

  const Vireo::RtpCorrector::RtpCounters_t counters = GetRtpStatus();
  Publish("mpegiprxRtpDuplicateCount", std::to_string(counters.duplicate));
  Publish("mpegiprxRtpLostCount", std::to_string(counters.lost));
  Publish("mpegiprxRtpOutOfOrderCount", std::to_string(counters.outOfOrder));
  Publish("mpegiprxRtpDiscontinuityCount", std::to_string(counters.discontinuity));
  bool changed;
  {
    // Comparison and replacement of the snapshot share one lock, so each pass is measured against
    // the pass before it. With lost going 3, 5, 5, the second pass publishes "2" and the third
    // "1".
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    changed = counters.duplicate != m_RtpSnapshot.duplicate || counters.lost != m_RtpSnapshot.lost ||
              counters.outOfOrder != m_RtpSnapshot.outOfOrder ||
              counters.discontinuity != m_RtpSnapshot.discontinuity;
    m_RtpSnapshot = counters;
  }
  Publish("mpegiprxRtpStatus", changed ? "2" : "1");
  Publish("mpegiprxIgmpVersion", std::to_string(static_cast<int>(GetNicIgmpVer(GetNic()))));

  ReportDroppedDatagrams();
  bool retry;
  {
    // The flag is copied so that m_Lock is released before UpdateInput runs; a configuration that
    // failed is thus tried again on each pass while the flag stays set.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    retry = m_ConfigureFailed;
  }
  if (retry) UpdateInput(false);
}

void MpegIpReceive::ReportDroppedDatagrams() {
  // Outside input: counted by the socket input, told here at most once a pass.
  const Vireo::TsInputIpSocket::Counters_t now = m_Socket->GetCounters();
  const Vireo::TsInputIpSocket::Counters_t& last = m_DropsReported;
  const uint64_t truncated = now.truncated - last.truncated;
  const uint64_t unrecognised = now.unrecognised - last.unrecognised;
  const uint64_t exhausted = now.poolExhausted - last.poolExhausted;
  const uint64_t leftover = now.leftoverBytes - last.leftoverBytes;
  if (truncated || unrecognised || exhausted || leftover)
    m_Log.warn("MpegIpReceive::%s() dropped datagrams: %llu too large, %llu neither RTP nor TS, %llu without buffer; "
               "%llu bytes of partial packets",
               "UpdateStatus", static_cast<unsigned long long>(truncated),
               static_cast<unsigned long long>(unrecognised), static_cast<unsigned long long>(exhausted),
               static_cast<unsigned long long>(leftover));
  m_DropsReported = now;
}

uint64_t MpegIpReceive::GetRxBitrate() {
  const uint64_t bitrate = m_Socket->GetCalculatedBitrate();
  // The limit itself is still normal; only a rate above it raises the alarm.
  const Status_e status = bitrate > BITRATE_60_MBIT ? STATUS_ALARM : STATUS_NORMAL;
  Talon::CDataEngine::AttachThread();
  Publish("mpegiprxRateExceedStatus", std::to_string(static_cast<int>(status)));
  Talon::CDataEngine::DetachThread();
  return bitrate;
}

// Passing false reads the counters without clearing them, so status passes and other readers do
// not disturb each other.
Vireo::RtpCorrector::RtpCounters_t MpegIpReceive::GetRtpStatus() { return m_Socket->GetRtpStatus(false).counters; }

Vireo::TsInputIpSocket::FecStatus_t MpegIpReceive::GetFecStatus() { return m_Socket->GetRtpStatus(false).fec; }

// The same call with true clears the counters; the values it returns are not needed.
void MpegIpReceive::ResetRtpCounters() { m_Socket->GetRtpStatus(true); }

void MpegIpReceive::ResetCounters() {
  // The counters are cleared first, so the published time never precedes the reset it stands for.
  ResetRtpCounters();
  Publish("mpegiprxLastCounterReset", ReadText("datetimeNow", Talon::COid(0)));
}

// Passes on the rate alone; unlike GetRxBitrate it leaves mpegiprxRateExceedStatus untouched.
void MpegIpReceive::UpdateBitrateStatus() { m_BitrateStatus(static_cast<unsigned long long>(m_Socket->GetCalculatedBitrate())); }
