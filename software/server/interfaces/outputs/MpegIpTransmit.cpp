// MpegIpTransmit: construction, the stage chain, the packet path, the raw output's linking
// and the application of settings. The setters are in MpegIpTransmitSettings.cpp.
#include "MpegIpTransmit.h"

#include "InternalNet.h"
#include "MpegIp.h"
#include "NetworkAdapterOutput.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "vireo/NetAddress.h"

namespace {

// Links the transmit stages through subscriptions and carries stored settings into them. A setter
// typically records a value and raises a changed flag; ResetOutput pushes the flagged groups into
// the stages and clears the flags. The raw output is linked by its own state reports: SetNic
// stores the pointer and subscribes, then UpdateConfigState attaches or detaches the frame path
// that m_restampTs selects. A multicast destination can be sent to at once, while a unicast one
// waits until the receiver monitor delivers a MAC to UpdateMacAddress. Construction links no
// output, so Initialize or SetNic has to follow.
template <class C, void (C::*M)(const Vireo::EthFrame&)>
XP::CFunctor<void(const Vireo::EthFrame&)> FrameTo(C* target) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(target);
}

}  // namespace

MpegIpTransmit::MpegIpTransmit(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, AdapterOutputs_t& outputs)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_engine(engine),
      m_schedule(schedule),
      m_networkAdapterOutputs(outputs),
      m_oid(0),
      m_logger(log4cpp::Category::getInstance("kestrel.transmit.mpegip.")) {
  m_receiverConfig.foundPeriodMs = RECEIVER_FOUND_PERIOD_MS;
  m_receiverConfig.searchPeriodMs = RECEIVER_SEARCH_PERIOD_MS;
  SetupDG();
  m_receiverMonitor.Subscribe(MacFunctor());
  // This link serves SendPacket, whose packets arrive without a time; SendPacketTs calls the same
  // AddPacket directly.
  m_timestampCalculator.Subscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsNetEncapsulator::AddPacket)
                                      .Bind<&Vireo::TsNetEncapsulator::AddPacket>(&m_encapsulator));
  // Matches the initial m_restampTs of true, so that SetRestampTs(false) below does its work and
  // removes this link. Starting from false it would return early and leave the frames going to the
  // dropper.
  m_encapsulator.Subscribe(DropperFunctor());
  m_frameDropper.Subscribe(FrameTo<Vireo::NetRealTimeScheduler, &Vireo::NetRealTimeScheduler::ScheduleFrame>(&m_scheduler));
  m_scheduler.Subscribe(FrameTo<Vireo::NetTimeImpairer, &Vireo::NetTimeImpairer::ImpairFrame>(&m_timeImpairer));
  SetUseLastTimestamp(true);
  SetRestampTs(false);
  // Comes last, so that an address event finds the stages already linked.
  m_engine.SubscribeVar("networkadapterIpAddress", this, ".%");
}

MpegIpTransmit::~MpegIpTransmit() {
  // Ends the HandleEvent calls before anything they use is taken apart.
  m_engine.UnsubscribeAllAndWait(this);
  // A discovery under way may still call back into this object: wait for it first.
  m_receiverMonitor.StopAndWait();
  m_statusEvent.CancelAndWait();
  // Taking the pointer out first means that a state report arriving from here on finds null in
  // UpdateConfigState and links nothing.
  Vireo::NetOutputIf* output = m_nicOutput.exchange(nullptr);
  if (output) {
    m_timeImpairer.Unsubscribe(OutputFunctor(output));
    output->UnsubscribeConfigState(ConfigStateFunctor());
  }
  m_timestampCalculator.Unsubscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsNetEncapsulator::AddPacket)
                                        .Bind<&Vireo::TsNetEncapsulator::AddPacket>(&m_encapsulator));
  // The encapsulator has one consumer at a time, the output with restamping off or the dropper
  // with it on, so m_restampTs tells which link there is to remove.
  if (output && !m_restampTs) m_encapsulator.Unsubscribe(OutputFunctor(output));
  if (m_restampTs) m_encapsulator.Unsubscribe(DropperFunctor());
  m_frameDropper.Unsubscribe(FrameTo<Vireo::NetRealTimeScheduler, &Vireo::NetRealTimeScheduler::ScheduleFrame>(&m_scheduler));
  m_scheduler.Unsubscribe(FrameTo<Vireo::NetTimeImpairer, &Vireo::NetTimeImpairer::ImpairFrame>(&m_timeImpairer));
  m_receiverMonitor.Unsubscribe(MacFunctor());
  m_receiverMonitor.Stop();
}

// Functors are rebuilt for each call and not kept, so Unsubscribe relies on a rebuilt one matching
// the one subscribed: same target, same method. The cast is unchecked and requires every output
// given to SetNic to be a Vireo::NetOutput.
MpegIpTransmit::FrameFunctor_t MpegIpTransmit::OutputFunctor(Vireo::NetOutputIf* output) const {
  return FrameTo<Vireo::NetOutput, &Vireo::NetOutput::SendFrame>(static_cast<Vireo::NetOutput*>(output));
}

MpegIpTransmit::FrameFunctor_t MpegIpTransmit::DropperFunctor() {
  return FrameTo<Vireo::FrameDropper, &Vireo::FrameDropper::DropFrame>(&m_frameDropper);
}

Vireo::NetOutputIf::ConfigStateFunctor_t MpegIpTransmit::ConfigStateFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpTransmit::UpdateConfigState)
      .Bind<&MpegIpTransmit::UpdateConfigState>(this);
}

ReceiverMonitor::MacFunctor_t MpegIpTransmit::MacFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpTransmit::UpdateMacAddress).Bind<&MpegIpTransmit::UpdateMacAddress>(this);
}

void MpegIpTransmit::SetupDG() { m_logger.debug("MpegIpTransmit:: %s", "SetupDG"); }

void MpegIpTransmit::Initialize() {
  m_logger.debug("MpegIpTransmit:: %s", "Initialize");
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  // The fixed internal feed: automatic count, the adapter's address, plain UDP.
  SetTsPacketsPerIpPacketAuto(true);
  SetSourceIpMode(MODE_AUTO);
  SetEncapsulationMode(Vireo::IpEncapsulationUdp);
  bool linked = false;
  for (const std::string& instance : InternalNet::FindAdapters(m_engine, InternalNet::kAdapter)) {
    AdapterOutputs_t::const_iterator it = m_networkAdapterOutputs.find(instance);
    // An adapter without a raw output is passed over. If several qualify, each SetNic replaces the
    // link made before it and the last one stays.
    if (it == m_networkAdapterOutputs.end() || !it->second) continue;
    const Talon::COid oid(instance);
    const std::string name =
        m_engine.GetVar(Talon::DB_AUTH_USER, "networkadapterName", oid, true).Val().ToString("");
    const XP::CIpAddress address(
        m_engine.GetVar(Talon::DB_AUTH_USER, "networkadapterIpAddress", oid, true).Val().ToString(""));
    SetNic(name, it->second->GetOutput(), MpegIp::OidToMac(oid), address);
    linked = true;
  }
  // Without it the internal stream would silently go nowhere.
  if (!linked) m_logger.warn("no adapter named \"%s\" with a raw output: the internal stream is not sent", InternalNet::kAdapter);
  SetDestinationIpAddress(XP::CIpAddress(InternalNet::kGroup));
  SetDestinationPort(InternalNet::kPort);
  // With the automatic count chosen above, ResetOutput uses m_tsPacketsPerIpPacketNow, which also
  // starts at 7; this value counts only in manual mode. Seven transport stream packets of 188
  // bytes make 1316 bytes, which fits the 1472 bytes of UDP payload in a 1500 byte Ethernet MTU.
  SetTsPacketsPerIpPacket(7);
  SetOutputState(ENABLE_ENABLED);
  // Forced, so that groups no setter has marked, such as jitter and drop, are configured too.
  ResetOutput(true);
}

// --- packet path -------------------------------------------------------------------------

void MpegIpTransmit::SendMpegIpPacketTs(const Vireo::TsPacket& packet, unsigned long long timestamp) {
  // Bytes are counted only when a receiver can get them: multicast, or unicast with the receiver
  // state at 1. The packet goes on to the encapsulator either way. Relaxed loads are enough
  // because neither value guards other data.
  const int mode = m_ipMode.load(std::memory_order_relaxed);
  if (mode == IP_STREAM_MODE_MULTICAST ||
      (mode == IP_STREAM_MODE_UNICAST && m_receiverState.load(std::memory_order_relaxed) == 1))
    m_bitrateCalculator.AddBytes(Vireo::TsPacket::SIZE, timestamp);
  SendPacketTs(packet, timestamp);
}

void MpegIpTransmit::SendPacketTs(const Vireo::TsPacket& packet, unsigned long long timestamp) {
  m_encapsulator.AddPacket(packet, timestamp);
}

void MpegIpTransmit::SendPacket(const Vireo::TsPacket& packet) {
  // The timestamps are derived from the bitrate, so zero is refused. The rate starts at 0:
  // SetOutputBitrate has to come first, and the calculator itself gets the rate only at the next
  // ResetOutput.
  if (m_outputBitrate.load() == 0) {
    m_logger.error("%s: Packet was attempted to be sent with zero bitrate.", "SendPacket");
    return;
  }
  m_timestampCalculator.AddPacket(packet);
}

// --- the raw output ----------------------------------------------------------------------

void MpegIpTransmit::SetNic(const std::string& name, Vireo::NetOutputIf* output, const XP::CMacAddress& mac,
                            const XP::CIpAddress& address) {
  m_logger.debug("MpegIpTransmit:%s", "SetNic");
  {
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    m_nicMac = mac;
    m_nicIp = address;
  }
  // The old output is unlinked completely before the new one is stored, so the two are never fed
  // together.
  Vireo::NetOutputIf* old = m_nicOutput.exchange(nullptr);
  if (old) UnlinkOutput(old);
  {
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    m_receiverConfig.nicName = name;
    // Only automatic mode follows the adapter. In manual mode the address in use stays, and
    // m_nicMac and m_nicIp wait for a return to automatic.
    if (m_sourceMacMode == MODE_AUTO) {
      m_encapConfig.sourceMac = m_nicMac;
      m_encapChanged = true;
    }
    if (m_sourceIpMode == MODE_AUTO) {
      m_encapConfig.sourceIp = m_nicIp;
      m_encapChanged = true;
    }
    m_nicChanged = true;
  }
  // Has to precede the subscription: UpdateConfigState reads m_nicOutput and returns on null, so
  // the first report would be lost.
  m_nicOutput.store(output);
  // The output reports its present state at once: a configured one is linked right here.
  if (output) output->SubscribeConfigState(ConfigStateFunctor());
}

void MpegIpTransmit::UnlinkOutput(Vireo::NetOutputIf* output) {
  m_timeImpairer.Unsubscribe(OutputFunctor(output));
  output->UnsubscribeConfigState(ConfigStateFunctor());
  m_encapsulator.Unsubscribe(OutputFunctor(output));
}

std::string MpegIpTransmit::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  return m_receiverConfig.nicName;
}

void MpegIpTransmit::UpdateConfigState(Vireo::NetOutputIf::ConfigState_e state) {
  m_logger.debug("MpegIpTransmit:%s - state:%u", "UpdateConfigState", static_cast<unsigned>(state));
  Vireo::NetOutputIf* output = m_nicOutput.load();
  if (!output) return;
  const FrameFunctor_t send = OutputFunctor(output);
  // Unsubscribing first keeps a repeated configured report from linking the output twice; any
  // other state leaves it unlinked.
  m_timeImpairer.Unsubscribe(send);
  if (state == Vireo::NetOutputIf::ConfigStateConfigured) m_timeImpairer.Subscribe(send);
  // With restamping off the output hangs on both the impairer and the encapsulator, yet a frame
  // goes out once, since nothing feeds the dropper and the stages behind it. SetRestampTs can
  // therefore switch paths by changing the encapsulator's links alone.
  if (!m_restampTs) {
    m_encapsulator.Unsubscribe(send);
    if (state == Vireo::NetOutputIf::ConfigStateConfigured) m_encapsulator.Subscribe(send);
  }
  if (state == Vireo::NetOutputIf::ConfigStateClosed) {
    output->UnsubscribeConfigState(ConfigStateFunctor());
    // Clears the pointer only if it is still this output, so one that SetNic stored in the
    // meantime is kept.
    m_nicOutput.compare_exchange_strong(output, nullptr);
  }
}

void MpegIpTransmit::SetRestampTs(bool restamp) {
  m_logger.debug("%s %u", "SetRestampTs", static_cast<unsigned>(restamp));
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  if (restamp == m_restampTs) return;
  m_restampTs = restamp;
  Vireo::NetOutputIf* output = m_nicOutput.load();
  // The old consumer is removed before the new one is added, so no frame takes both paths.
  if (!restamp) {
    m_encapsulator.Unsubscribe(DropperFunctor());
    if (output) m_encapsulator.Subscribe(OutputFunctor(output));
  } else {
    if (output) m_encapsulator.Unsubscribe(OutputFunctor(output));
    m_encapsulator.Subscribe(DropperFunctor());
  }
}

// --- application -------------------------------------------------------------------------

bool MpegIpTransmit::IsUnicastDestination() const { return m_encapConfig.destinationIp.IsUnicast(); }

void MpegIpTransmit::ResetOutput(bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  if (m_tsPacketsChanged || force)
    m_encapsulator.SetTpPerPacket(m_tsPacketsPerIpPacketAuto ? m_tsPacketsPerIpPacketNow : m_tsPacketsPerIpPacket);
  if (m_encapChanged || force) m_encapsulator.ConfigureEncapsulator(m_encapConfig);
  if (m_bitrateChanged || force) m_timestampCalculator.SetBitrate(m_outputBitrate.load());
  // This branch also restarts sending after a destination change, because SetDestinationIpAddress
  // switches transmission off and sets m_nicChanged. Multicast needs no discovery and is switched
  // on here; unicast is switched on later by UpdateMacAddress, and a pause keeps the monitor from
  // starting.
  if (m_nicChanged || force) {
    if (m_encapConfig.destinationIp.IsMulticast())
      m_scheduler.TransmitFrames(true);
    else if (m_scheduleFrames)
      StartReceiverMonitor();
  }
  if (m_jitterChanged || force) m_timeImpairer.Configure(m_jitterConfig);
  if (m_dropChanged || force) m_frameDropper.Configure(m_dropConfig);
  m_tsPacketsChanged = m_encapChanged = m_bitrateChanged = m_nicChanged = m_jitterChanged = m_dropChanged = false;
}

bool MpegIpTransmit::IsOutputDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  return m_tsPacketsChanged || m_encapChanged || m_bitrateChanged || m_nicChanged || m_jitterChanged || m_dropChanged;
}

void MpegIpTransmit::DoApplySettings(const VarCache&) {
  m_logger.debug("MpegIpTransmit::%s() ", "DoApplySettings");
  // The cache is not read: the setters have already stored the values, and only the flagged groups
  // are pushed.
  ResetOutput(false);
}

void MpegIpTransmit::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_logger.debug("MpegIpTransmit::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(),
                 Talon::COid(op.Inst()).OidStr().c_str());
}

void MpegIpTransmit::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string&,
                                 const std::string& newValue, const Talon::CParam&) {
  m_logger.debug("MpegIpTransmit:: %s", "HandleEvent");
  if (label != "networkadapterIpAddress") return;
  const std::string name = m_engine.GetVar(Talon::DB_AUTH_USER, "networkadapterName", instance, true).Val().ToString("");
  // An empty name is rejected first, since before any SetNic the selected name is empty too and
  // would match.
  if (name.empty() || name != GetNic()) return;
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  UpdateSelectedNicSourceIp(XP::CIpAddress(newValue));
  ResetOutput(true);
}

// --- unicast receiver --------------------------------------------------------------------

void MpegIpTransmit::StartReceiverMonitor() {
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  // Only unicast needs discovery; a multicast MAC is computed from the address.
  if (!IsUnicastDestination()) return;
  m_receiverMonitor.Configure(m_receiverConfig);
  m_receiverMonitor.Start();
}

void MpegIpTransmit::StopReceiverMonitor() {
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  if (!IsUnicastDestination()) return;
  m_receiverMonitor.Stop();
}

void MpegIpTransmit::UpdateMacAddress(const XP::CMacAddress& mac) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    if (!mac.IsValid()) {
      m_logger.error("%s()%d: Lost Unicast Receiver.", "UpdateMacAddress", __LINE__);
      m_scheduler.TransmitFrames(false);
    } else {
      m_logger.debug("%s()%d: Got new Unicast Receiver IP address.", "UpdateMacAddress", __LINE__);
      // Transmission is off while the MAC changes, so the scheduler does not send in the middle of
      // the switch. The encapsulator is configured directly because no ResetOutput follows this
      // callback; the whole of m_encapConfig goes along, including settings still waiting for one.
      m_scheduler.TransmitFrames(false);
      m_encapConfig.destinationMac = mac;
      m_encapsulator.ConfigureEncapsulator(m_encapConfig);
      m_scheduler.TransmitFrames(true);
    }
  }
  UpdateReceiverMacStatus(mac);
}

// 1 is found and 2 is not found; the initial 0 means nothing has been reported yet.
void MpegIpTransmit::UpdateReceiverMacStatus(const XP::CMacAddress& mac) { m_receiverState.store(mac.IsValid() ? 1 : 2); }

XP::CMacAddress MpegIpTransmit::GetMulticastMacAddress(const XP::CIpAddress& address) {
  const XP::CMacAddress mac = Vireo::GetMulticastMacAddress(address);
  m_logger.debug("%s()%d: MAC address %s", "GetMulticastMacAddress", __LINE__, mac.ToString(true).c_str());
  return mac;
}

// --- status ------------------------------------------------------------------------------

void MpegIpTransmit::Publish(const char* label, const std::string& value) {
  m_engine.UpdateVar(label, m_oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

void MpegIpTransmit::SetOutputState(Enable_e state) {
  // Only disabling has work to do; the enabling call in Initialize returns here.
  if (state != ENABLE_DISABLED) return;
  m_statusEvent.Cancel();
  m_bitrateCalculator.Reset();
  Publish("outputBitrate", "0");
}

void MpegIpTransmit::UpdateMpegIpStatus() {
  const std::string state = m_engine.GetVar(Talon::DB_AUTH_USER, "outputState", Talon::COid(0), true).Val().ToString("");
  if (state == "2") {
    Publish("outputBitrate", "0");
    Publish("outputPresence", "2");
    return;
  }
  const uint64_t bitrate = m_bitrateCalculator.CalculateBitrate();
  // Until the calculator is stable nothing is published, and the variables keep their previous
  // values.
  if (!m_bitrateCalculator.IsStable()) return;
  Publish("outputBitrate", std::to_string(bitrate));
  Publish("outputPresence", bitrate == 0 ? "2" : "1");
}

// Returns a copy of the stored settings, which can be ahead of what the encapsulator is using.
Vireo::EncapConfig_t MpegIpTransmit::GetEncapConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  return m_encapConfig;
}
