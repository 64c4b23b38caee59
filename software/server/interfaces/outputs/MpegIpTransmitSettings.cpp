// MpegIpTransmit: the setters (take effect at the next ResetOutput unless stated), the
// impairment and pause controls and the settings handler keyed by the mpegiptx variables.
#include "MpegIpTransmit.h"

#include "MpegIp.h"
#include "NetworkAdapterOutput.h"
#include "talon/CServerDataEngine.h"

namespace Impairment {

// Stores each setting under m_settingsLock and marks its group, so that several changes reach the
// stages together at the next ResetOutput. Where a mode chooses between values, as for source
// addresses and FEC sizes, the unused value is remembered and a later mode change brings it back.
// Some calls act at once: a new destination stops discovery and transmission, a pause stops or
// starts the receiver monitor, and a bitrate is announced to its subscribers. HandleVars converts
// variable text into these calls but applies nothing; DoApplySettings does that afterwards.
Vireo::NetTimeImpairer::Shape_e Translate(JitterShape_e shape) {
  switch (shape) {
    case JITTER_SHAPE_SQUARE:
      return Vireo::NetTimeImpairer::ShapeSquare;
    case JITTER_SHAPE_TRIANGLE:
      return Vireo::NetTimeImpairer::ShapeTriangle;
    // Sine also takes any value outside the enum, so the impairer is always given a defined shape.
    default:
      return Vireo::NetTimeImpairer::ShapeSine;
  }
}

}  // namespace Impairment

namespace {

// The whole text has to be a decimal number: "12" gives 12, while "12x" stops after two of three
// characters and gives 0. Empty text makes stoul throw and gives 0 as well, so callers cannot tell
// bad input from a real zero.
unsigned int ToUnsigned(const Talon::CParam& value) {
  const std::string text = value.ToString("");
  try {
    size_t used = 0;
    const unsigned long n = std::stoul(text, &used, 10);
    return used == text.size() ? static_cast<unsigned int>(n) : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

typedef std::lock_guard<std::recursive_mutex> Guard_t;

void MpegIpTransmit::SetTsPacketsPerIpPacket(unsigned char count) {
  Guard_t lock(m_settingsLock);
  // Used by ResetOutput only while the automatic count is off.
  m_tsPacketsPerIpPacket = count;
  m_tsPacketsChanged = true;
}

void MpegIpTransmit::SetTsPacketsPerIpPacketAuto(bool automatic) {
  Guard_t lock(m_settingsLock);
  m_tsPacketsPerIpPacketAuto = automatic;
  m_tsPacketsChanged = true;
}

void MpegIpTransmit::SetTsPacketsPerIpPacketNow(unsigned int count) {
  Guard_t lock(m_settingsLock);
  m_tsPacketsPerIpPacketNow = count;
  // In automatic mode the count reaches the encapsulator at once, without ResetOutput. In manual
  // mode it is only kept for a later switch to automatic.
  if (m_tsPacketsPerIpPacketAuto) m_encapsulator.SetTpPerPacket(count);
}

void MpegIpTransmit::SetSourceIpMode(const ModeAutoManual_e& mode) {
  Guard_t lock(m_settingsLock);
  // An unknown mode is stored as well: the source address stays as it was, and neither SetSourceIp
  // nor an adapter change touches it until a known mode is set.
  m_sourceIpMode = mode;
  if (mode == MODE_AUTO)
    m_encapConfig.sourceIp = m_nicIp;
  else if (mode == MODE_MANUAL_PORT)
    m_encapConfig.sourceIp = m_manualIp;
  else
    m_logger.error("%s()%d: Unknown Ip Mode %d", "SetSourceIpMode", __LINE__, static_cast<int>(mode));
  m_encapChanged = true;
}

void MpegIpTransmit::SetSourceIp(const XP::CIpAddress& address) {
  Guard_t lock(m_settingsLock);
  // Remembered in every mode, so a later switch to manual finds it.
  m_manualIp = address;
  if (m_sourceIpMode != MODE_MANUAL_PORT) return;
  m_encapConfig.sourceIp = address;
  m_encapChanged = true;
}

void MpegIpTransmit::UpdateSelectedNicSourceIp(const XP::CIpAddress& address) {
  Guard_t lock(m_settingsLock);
  m_nicIp = address;
  // In manual mode the adapter's new address is only noted, ready for a return to automatic.
  if (m_sourceIpMode != MODE_AUTO) return;
  m_encapConfig.sourceIp = address;
  m_encapChanged = true;
}

void MpegIpTransmit::SetSourceMacMode(const ModeAutoManual_e& mode) {
  Guard_t lock(m_settingsLock);
  if (mode == MODE_AUTO)
    m_encapConfig.sourceMac = m_nicMac;
  else if (mode == MODE_MANUAL_PORT)
    m_encapConfig.sourceMac = m_manualMac;
  else
    m_logger.error("%s()%d: Unknown Mac Mode %d", "SetSourceMacMode", __LINE__, static_cast<int>(mode));
  // The mode decides later whether SetNic or SetSourceMac may replace the source MAC.
  m_sourceMacMode = mode;
  m_encapChanged = true;
}

void MpegIpTransmit::SetSourceMac(XP::CMacAddress mac) {
  Guard_t lock(m_settingsLock);
  m_manualMac = mac;
  if (m_sourceMacMode != MODE_MANUAL_PORT) return;
  m_encapConfig.sourceMac = mac;
  m_encapChanged = true;
}

void MpegIpTransmit::SetSourcePort(unsigned short port) {
  Guard_t lock(m_settingsLock);
  m_encapConfig.sourcePort = port;
  m_encapChanged = true;
}

void MpegIpTransmit::SetEncapsulationMode(const Vireo::IpEncapsulation_e& encapsulation) {
  Guard_t lock(m_settingsLock);
  m_encapConfig.encapsulation = encapsulation;
  m_encapChanged = true;
}

void MpegIpTransmit::SetSsrc(unsigned int ssrc) {
  Guard_t lock(m_settingsLock);
  m_encapConfig.ssrc = ssrc;
  m_encapChanged = true;
}

void MpegIpTransmit::SetUseLastTimestamp(bool useLast) {
  Guard_t lock(m_settingsLock);
  // Raises no changed flag: the value travels with the next ConfigureEncapsulator, whether from a
  // forced reset, another encapsulation change or a new receiver MAC.
  m_encapConfig.useLastTimestamp = useLast;
}

void MpegIpTransmit::SetDestinationIpAddress(const XP::CIpAddress& address) {
  Guard_t lock(m_settingsLock);
  // Discovery and transmission stop before the address changes. They resume through ResetOutput,
  // which switches multicast on directly and starts the monitor for unicast. Until the monitor
  // reports, a unicast destination keeps the previous destinationMac in the configuration.
  m_receiverMonitor.Stop();
  m_scheduler.TransmitFrames(false);
  m_encapConfig.destinationIp = address;
  if (address.IsMulticast())
    m_encapConfig.destinationMac = GetMulticastMacAddress(address);
  else
    m_receiverConfig.receiverIp = address;
  UpdateIpMode();
  // Drops the state of the previous receiver, so that packets for the new one are not counted on
  // the strength of the old MAC.
  UpdateReceiverMacStatus(XP::CMacAddress());
  m_encapChanged = true;
  // The adapter is the same, but this flag selects the branch of ResetOutput that resumes sending.
  m_nicChanged = true;
}

void MpegIpTransmit::UpdateIpMode() {
  Guard_t lock(m_settingsLock);
  // The packet path sees the new mode at once, before ResetOutput has configured the encapsulator.
  // Any address that is not multicast counts as unicast.
  m_ipMode.store(m_encapConfig.destinationIp.IsMulticast() ? IP_STREAM_MODE_MULTICAST : IP_STREAM_MODE_UNICAST);
}

void MpegIpTransmit::SetDestinationPort(unsigned short port) {
  m_logger.debug("MpegIpTransmit:%s() - destPort:%u", "SetDestinationPort", static_cast<unsigned>(port));
  Guard_t lock(m_settingsLock);
  m_encapConfig.destinationPort = port;
  m_encapChanged = true;
}

// --- FEC ---------------------------------------------------------------------------------

void MpegIpTransmit::SetFecTransmissionMode(const FecTransmission_e& mode) {
  Guard_t lock(m_settingsLock);
  m_fecMode = mode;
  // With 5 rows and 10 columns remembered, off configures 0 and 0, columns only configures 0 rows
  // and 10 columns, and both configures 5 and 10. The remembered sizes are not changed here, so
  // leaving a mode loses nothing.
  switch (mode) {
    case FEC_TRANSMISSION_OFF:
      m_encapConfig.fecEnabled = false;
      m_encapConfig.fecRows = 0;
      m_encapConfig.fecColumns = 0;
      break;
    case FEC_TRANSMISSION_COLUMNS:
      m_encapConfig.fecEnabled = true;
      m_encapConfig.fecRows = 0;
      m_encapConfig.fecColumns = m_fecColumns;
      break;
    case FEC_TRANSMISSION_BOTH:
      m_encapConfig.fecEnabled = true;
      m_encapConfig.fecRows = m_fecRows;
      m_encapConfig.fecColumns = m_fecColumns;
      break;
    default:
      // The FEC configuration stays as it was, but m_fecMode already holds the unknown value, so
      // SetFecRows and SetFecCols will also only remember their sizes and log.
      m_logger.error("%s()%d: Active input in unknown state %d", "SetFecTransmissionMode", __LINE__,
                     static_cast<int>(mode));
  }
  m_encapChanged = true;
}

void MpegIpTransmit::SetFecRows(unsigned char rows) {
  Guard_t lock(m_settingsLock);
  m_fecRows = rows;
  // The initial mode 0 is none of the three, so rows set before any mode are remembered and logged
  // as an error; SetFecTransmissionMode picks them up later.
  if (m_fecMode == FEC_TRANSMISSION_OFF || m_fecMode == FEC_TRANSMISSION_COLUMNS)
    m_encapConfig.fecRows = 0;
  else if (m_fecMode == FEC_TRANSMISSION_BOTH)
    m_encapConfig.fecRows = rows;
  else
    m_logger.error("%s()%d: Active input in unknown state %d", "SetFecRows", __LINE__, m_fecMode);
  m_encapChanged = true;
}

void MpegIpTransmit::SetFecCols(unsigned char columns) {
  Guard_t lock(m_settingsLock);
  m_fecColumns = columns;
  // Columns apply in two modes, rows in only one, hence the different test from SetFecRows.
  if (m_fecMode == FEC_TRANSMISSION_OFF)
    m_encapConfig.fecColumns = 0;
  else if (m_fecMode == FEC_TRANSMISSION_COLUMNS || m_fecMode == FEC_TRANSMISSION_BOTH)
    m_encapConfig.fecColumns = columns;
  else
    m_logger.error("%s()%d: Active input in unknown state %d", "SetFecCols", __LINE__, m_fecMode);
  m_encapChanged = true;
}

// --- bitrate, pause, impairment ----------------------------------------------------------

void MpegIpTransmit::SetOutputBitrate(unsigned int bitrate) {
  m_outputBitrate.store(bitrate);
  XP::CDelegate<void(unsigned int)> subscribers;
  {
    Guard_t lock(m_settingsLock);
    // The list is copied under the lock and called after this guard is released, so subscribers do
    // not run inside it. They hear the new rate before the timestamp calculator gets it from
    // ResetOutput.
    subscribers = m_bitrateStatus;
    m_bitrateChanged = true;
  }
  subscribers(bitrate);
}

void MpegIpTransmit::SetPauseState(bool pause) {
  Guard_t lock(m_settingsLock);
  // ResetOutput reads this flag too, so a settings change during a pause does not restart the
  // monitor. For a multicast destination the flag is all that changes, since both monitor calls
  // return early.
  m_scheduleFrames = !pause;
  if (pause)
    StopReceiverMonitor();
  else
    StartReceiverMonitor();
}

void MpegIpTransmit::ScheduleFrames(bool on) {
  // Takes effect at once and without m_settingsLock; SetPauseState takes the lock itself.
  m_scheduler.EnableSchedule(on);
  SetPauseState(!on);
}

void MpegIpTransmit::SetJitterState(const Enable_e& state) {
  Guard_t lock(m_settingsLock);
  // Any value other than ENABLE_ENABLED switches jitter off.
  m_jitterConfig.enabled = state == ENABLE_ENABLED;
  m_jitterChanged = true;
}

void MpegIpTransmit::SetJitterShape(const JitterShape_e& shape) {
  Guard_t lock(m_settingsLock);
  m_jitterConfig.shape = Impairment::Translate(shape);
  m_jitterChanged = true;
}

void MpegIpTransmit::SetJitterPeriod(unsigned int period) {
  Guard_t lock(m_settingsLock);
  m_jitterConfig.period = period;
  m_jitterChanged = true;
}

void MpegIpTransmit::SetJitterAmplitude(unsigned int amplitude) {
  Guard_t lock(m_settingsLock);
  m_jitterConfig.amplitude = amplitude;
  // Both amplitudes are kept equal, so the one setting governs the two.
  m_jitterConfig.secondAmplitude = amplitude;
  m_jitterChanged = true;
}

// Goes straight to the dropper, with no stored setting and no ResetOutput.
void MpegIpTransmit::DropIpPacketNow() { m_frameDropper.DropOneFrame(true); }

void MpegIpTransmit::SetPacketDropState(const Enable_e& state) {
  Guard_t lock(m_settingsLock);
  // Count and period are kept while dropping is off and apply again when it is switched on.
  m_dropConfig.enabled = state == ENABLE_ENABLED;
  m_dropChanged = true;
}

void MpegIpTransmit::SetPacketDropCount(unsigned int count) {
  Guard_t lock(m_settingsLock);
  m_dropConfig.dropCount = count;
  m_dropChanged = true;
}

void MpegIpTransmit::SetPacketDropPeriod(unsigned int period) {
  Guard_t lock(m_settingsLock);
  m_dropConfig.dropPeriod = period;
  m_dropChanged = true;
}

Vireo::NetTimeImpairer::Config_t MpegIpTransmit::GetJitterConfig() const {
  // The copy shows the stored values, which may still be waiting for ResetOutput.
  Guard_t lock(m_settingsLock);
  return m_jitterConfig;
}

Vireo::FrameDropper::Config_t MpegIpTransmit::GetDropConfig() const {
  Guard_t lock(m_settingsLock);
  return m_dropConfig;
}

// --- settings handler --------------------------------------------------------------------

void MpegIpTransmit::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  m_logger.debug("MpegIpTransmit::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  // Converted for every label, though the address and adapter branches use the text instead. Text
  // that is not a number arrives in the numeric setters as 0.
  const unsigned int number = ToUnsigned(value);
  if (label == "mpegiptxNic") {
    const std::string key = value.ToString("");
    const Talon::COid oid(key);
    const std::string name = m_engine.GetVar(Talon::DB_AUTH_USER, "networkadapterName", oid, true).Val().ToString("");
    const XP::CIpAddress address(
        m_engine.GetVar(Talon::DB_AUTH_USER, "networkadapterIpAddress", oid, true).Val().ToString(""));
    AdapterOutputs_t::const_iterator it = m_networkAdapterOutputs.find(key);
    // An unknown adapter, or one with no object behind it, gives a null output; SetNic then
    // unlinks the old one and nothing is linked in its place.
    Vireo::NetOutputIf* output = it != m_networkAdapterOutputs.end() && it->second ? it->second->GetOutput() : nullptr;
    SetNic(name, output, MpegIp::OidToMac(oid), address);
  } else if (label == "mpegiptxTsPacketsMode") {
    // Only 1 means automatic; every other number, including the 0 from unreadable text, means
    // manual.
    SetTsPacketsPerIpPacketAuto(number == 1);
  } else if (label == "mpegiptxTsPackets") {
    // The cast keeps the low 8 bits, so 263 would be stored as 7.
    SetTsPacketsPerIpPacket(static_cast<unsigned char>(number));
  } else if (label == "mpegiptxSourceIpMode") {
    SetSourceIpMode(static_cast<ModeAutoManual_e>(number));
  } else if (label == "mpegiptxSourceIp") {
    SetSourceIp(XP::CIpAddress(value.ToString("")));
  } else if (label == "mpegiptxSourcePort") {
    SetSourcePort(static_cast<unsigned short>(number));
  } else if (label == "mpegiptxDestinationIp") {
    SetDestinationIpAddress(XP::CIpAddress(value.ToString("")));
  } else if (label == "mpegiptxDestinationPort") {
    SetDestinationPort(static_cast<unsigned short>(number));
  } else if (label == "mpegiptxFecTransmission") {
    // The number is not checked here; one outside the enum ends in the setter's default branch,
    // which logs it and leaves FEC unchanged.
    SetFecTransmissionMode(static_cast<FecTransmission_e>(number));
  } else if (label == "mpegiptxIpEncapsulation") {
    SetEncapsulationMode(static_cast<Vireo::IpEncapsulation_e>(number));
  } else if (label == "mpegiptxFecRows") {
    SetFecRows(static_cast<unsigned char>(number));
  } else if (label == "mpegiptxFecColumns") {
    SetFecCols(static_cast<unsigned char>(number));
  } else if (label == "mpegiptxSsrc") {
    SetSsrc(number);
  } else if (label == "mpegiptxSourceMac") {
    SetSourceMac(XP::CMacAddress(value.ToString("")));
  } else if (label == "mpegiptxSourceMacMode") {
    // The last label tested: any other one falls through with no effect beyond the debug line
    // above.
    SetSourceMacMode(static_cast<ModeAutoManual_e>(number));
  }
}
