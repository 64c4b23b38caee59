// IpTxInterface: the 2000 ms status pass. See IpTxInterface.h.
#include "IpTxInterface.h"

#include "talon/CServerDataEngine.h"

IpTxInterface::StatusSnapshot_t IpTxInterface::TakeStatusSnapshot() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const TxStreamSettings_t& a = m_streamInfo.applied;
  StatusSnapshot_t s;
  s.addressMode = a.destinationIp.IsMulticast() ? IP_STREAM_MODE_MULTICAST : IP_STREAM_MODE_UNICAST;
  s.destinationMac = a.destinationMac;
  s.macKnown = a.destinationMac.IsValid();
  s.receiverState = s.macKnown && !m_receiverLost ? STATUS_NORMAL : STATUS_ALARM;
  return s;
}

// Published from a snapshot, with no lock held: a write reaches the condition rules and
// the subscribers on this thread.
void IpTxInterface::UpdateStatus() {
  const StatusSnapshot_t s = TakeStatusSnapshot();
  Publish("mpegiptxDestinationAddressMode", std::to_string(static_cast<int>(s.addressMode)));
  if (Talon::CParam(ReadByName("outputTransmitType.0")).ToUInt32(0) == OUTPUT_ID_MPEGIP) {
    const bool off = Talon::CParam(ReadByName("outputState.0")).ToUInt32(0) == ENABLE_DISABLED;
    unsigned int bitrate = 0;
    const InputId_e input = GetActiveInputId();
    if ((input == INPUT_MPEGIP || (input >= INPUT_SRT && input <= INPUT_ZLTP)) && !off) {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      bitrate = m_moipFpgaHal.GetTxTsBitrate();
    }
    // A lost receiver still gets the frames, so its rate is still reported; only a MAC never
    // found means nothing leaves.
    if (off || !s.macKnown) bitrate = 0;
    Publish("outputBitrate", std::to_string(bitrate));
    Publish("outputPresence", bitrate ? "1" : "2");
  }
  Publish("mpegiptxReceiverMac", s.destinationMac.ToString(true));
  Publish("mpegiptxUnicastReceiverNotFound", std::to_string(static_cast<int>(s.receiverState)));
}
