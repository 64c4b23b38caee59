// The FPGA MPEG-over-IP receiver's status: the 2000 ms pass over the port's registers, the
// counter reset and the adapter's IGMP version.
#include "IpRxInterface.h"
#include "MpegIpRxShared.h"

namespace {

bool operator!=(const MoipFpgaHal::RtpCounters_t& a, const MoipFpgaHal::RtpCounters_t& b) {
  return a.outOfOrder != b.outOfOrder || a.duplicate != b.duplicate || a.lost != b.lost ||
         a.discontinuity != b.discontinuity;
}

}  // namespace

void IpRxInterface::UpdateStatus() {
  const bool inSync = Talon::CParam(m_Vars.ReadText("inputsrcSync", m_Oid)).ToUInt32(0) == LOCK_LOCKED;
  // A snapshot under the lock: the counters are compared and kept with the reset's own
  // zeroing in between or not at all, and nothing is published while the lock is held.
  unsigned packets = 0, encapsulation = 0;
  MoipFpgaHal::RtpCounters_t counters;
  bool changed;
  std::string nicName;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const IpConnector_e port = m_StreamInfo.applied.connector;
    if (inSync) {
      packets = m_Fpga.GetRxPacketsPerFrame(port);
      encapsulation = m_Fpga.GetRxEncapsulation(port);
    }
    counters = m_Fpga.GetRxRtpStatus(port);
    changed = counters != m_StreamInfo.applied.rtpCounters;
    if (changed) m_StreamInfo.applied.rtpCounters = counters;
    nicName = m_StreamInfo.requested.nicName;
  }
  Publish("mpegiprxTsPacketsPerIpPacket", std::to_string(packets));
  Publish("mpegiprxEncapsulation", std::to_string(encapsulation));
  Publish("mpegiprxRtpStatus", changed ? "2" : "1");
  Publish("mpegiprxRtpOutOfOrderCount", std::to_string(counters.outOfOrder));
  Publish("mpegiprxRtpDuplicateCount", std::to_string(counters.duplicate));
  Publish("mpegiprxRtpLostCount", std::to_string(counters.lost));
  Publish("mpegiprxRtpDiscontinuityCount", std::to_string(counters.discontinuity));
  Publish("mpegiprxIgmpVersion", std::to_string(static_cast<int>(GetNicIgmpVer(nicName))));
}

void IpRxInterface::ResetCounters() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Fpga.RxRtpCntReset(m_StreamInfo.applied.connector);
    m_StreamInfo.applied.rtpCounters = MoipFpgaHal::RtpCounters_t();
  }
  Publish("mpegiprxLastCounterReset", m_Vars.ReadText("datetimeNow", Talon::COid(0)));
}

IgmpVersion_e IpRxInterface::GetNicIgmpVer(std::string adapter) const {
  return MpegIpRx::ReadIgmpVersion(adapter, m_Log);
}
