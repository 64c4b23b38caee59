// OutputInterface: the selection (handlers, events, UpdateOutput, ChangeOutputState) and the
// NIC of each output type. See OutputInterface.h.
#include "OutputInterface.h"

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> Guard_t;

uint32_t ToUnsigned(const std::string& text) { return Talon::CParam(text).ToUInt32(0); }

}  // namespace

// The values to apply were already collected in m_outputInfo.pending by HandleVars, so the cache
// is not needed.
void OutputInterface::DoApplySettings(const VarCache&) { UpdateOutput(); }

void OutputInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), Talon::COid(op.Inst()), op.Value());
}

// The nic text is appended directly to the label, so it must be in instance form with its leading
// dot: ".7" reads networkconnectorLinkStatus.7. If the read fails or gives nothing, the link state
// published earlier stays as it is.
void OutputInterface::PublishLinkOf(const std::string& nic) {
  Talon::CRet ret = m_engine.GetVarByName(Talon::DB_AUTH_USER, "networkconnectorLinkStatus" + nic);
  const std::string link = ret.Success() ? ret.Val().ToString("") : std::string();
  if (link.empty()) {
    m_logger.debug("%s() GetVal networkconnectorLinkStatus%s failed", "PublishLinkOf", nic.c_str());
    return;
  }
  m_engine.UpdateVar("outputNicLinkStatus", m_oid, std::to_string(Talon::CParam(link).ToInt32(0)), false,
                     Talon::CParam(Talon::PARAM_OBJECT), true);
}

// Writes are just recorded as pending here; the outputs are switched later by UpdateOutput. A
// transaction that sets both state and type therefore causes one switch with both values, whatever
// their order, and a repeated write of the same label simply replaces the earlier one.
void OutputInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  m_logger.debug("OutputInterface::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = ToUnsigned(value.ToString(""));
  if (label == "outputState") {
    Guard_t lock(m_mutex);
    m_outputInfo.pending.state = number;
    m_updateNeeded = true;
  } else if (label == "outputTransmitType") {
    {
      // The lock ends with this inner block, because the link is published next and m_mutex must
      // not be held while the data engine is written.
      Guard_t lock(m_mutex);
      m_outputInfo.pending.type = number;
      m_updateNeeded = true;
    }
    // The link of the new type's adapter is published at once, before the transaction ends.
    PublishLinkOf(GetNicValueByOutputType(number));
  } else if (label != "outputTransmitSrc") {
    // outputTransmitSrc is accepted without any action; other labels that reach this branch are
    // logged and dropped.
    m_logger.error("%s() No handler registered for %s", "HandleVars", label.c_str());
  }
}

void OutputInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                  const std::string& newValue, const Talon::CParam&) {
  m_logger.debug("OutputInterface::%s() label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(),
                 instance.OidStr().c_str(), oldValue.c_str(), newValue.c_str());
  if (label == "networkconnectorLinkStatus") {
    // The event names the adapter by instance while m_srtTx knows its adapter by name, so the name
    // is looked up first. An empty name is excluded below, or a failed read could match an output
    // with no adapter set.
    const std::string name = ReadText("networkadapterName", instance);
    const int link = Talon::CParam(newValue).ToInt32(0);
    m_logger.debug("%s %u nicName(%s) inst(%s)", "HandleEvent", __LINE__, name.c_str(), instance.OidStr().c_str());
    // The Zixi output re-applies its transmission here when it is its adapter.
    if (!name.empty() && name == m_srtTx.GetNic()) m_srtTx.UpdateSrtTransmit(true);
    uint32_t current;
    {
      // Just the type is copied under the lock, since the NIC read and the publishing that follow
      // go to the data engine.
      Guard_t lock(m_mutex);
      current = m_outputInfo.current.type;
    }
    // A link change is published when it concerns the adapter of the current type; the pending
    // type plays no part here.
    if (Talon::COid(GetNicValueByOutputType(current)) == instance)
      m_engine.UpdateVar("outputNicLinkStatus", m_oid, std::to_string(link), false, Talon::CParam(Talon::PARAM_OBJECT),
                         true);
  } else if (label == "networkadapterIpAddress") {
    const std::string name = ReadText("networkadapterName", instance);
    m_logger.debug("%s %u nicName(%s) inst(%s)", "HandleEvent", __LINE__, name.c_str(), instance.OidStr().c_str());
    // The Zixi output takes the new address here.
    if (!name.empty() && name == m_srtTx.GetNic()) {
      // The address is set before the update, so that the transmission is re-applied with the new
      // one.
      m_srtTx.SetLocalIpAddress(XP::CIpAddress(newValue));
      m_srtTx.UpdateSrtTransmit(true);
    }
  } else if (label == "mpegiptxNic") {
    m_logger.debug("%s updated to %s", label.c_str(), newValue.c_str());
    PublishLinkOf(newValue);
  } else if (label == "inputActiveSrc") {
    m_logger.debug("lable: %s updated to %s", label.c_str(), newValue.c_str());
  }
}

// Compares pending with current and switches what differs. With type 1 on and type 2 pending with
// state 1, type 1 is disabled, then type 2 gets state 1. With the type unchanged and the state
// going from 1 to 0, there is a single call for that type.
void OutputInterface::UpdateOutput() {
  m_logger.debug("OutputInterface::%s() ", "UpdateOutput");
  // Held to the end, so two transactions ending together cannot interleave their switching.
  // ChangeOutputState therefore runs under m_mutex when called from here.
  Guard_t lock(m_mutex);
  if (!m_updateNeeded) return;
  m_logger.debug("%s() Check what changed", "UpdateOutput");
  OutputInfo_t& info = m_outputInfo;
  if (info.pending.type == info.current.type) {
    m_logger.debug("%s() OutputType doesn't changed ", "UpdateOutput");
    if (info.pending.state != info.current.state) {
      m_logger.debug("%s() OutputState changed ", "UpdateOutput");
      ChangeOutputState(info.current.type, static_cast<Enable_e>(info.pending.state));
    }
    info.current.state = info.pending.state;
  } else {
    m_logger.debug("%s() OutputType changed ", "UpdateOutput");
    // The old type goes off before the new one comes on, so the two are not enabled together. On
    // the first selection the old type is 0, which leaves just an error line.
    ChangeOutputState(info.current.type, ENABLE_DISABLED);
    ChangeOutputState(info.pending.type, static_cast<Enable_e>(info.pending.state));
    // An unknown type is recorded as current too: writing 7 disables the old output, logs the
    // invalid id for 7, and the next valid type is again seen as a change.
    info.current = info.pending;
  }
  // The Zixi output applies its own pending changes here, before the SRT output.
  m_srtTx.UpdateSrtOutput();
  // Cleared under the same lock as the comparison, so a write from another thread is either
  // already applied or sets the flag again afterwards.
  m_updateNeeded = false;
}

void OutputInterface::ChangeOutputState(unsigned int type, Enable_e state) {
  m_logger.debug("OutputInterface::%s() type(%d) state(%d)", "ChangeOutputState", static_cast<int>(type),
                 static_cast<int>(state));
  switch (type) {
    case OUTPUT_ID_MPEGIP:
      // Without this output, selecting its type switches nothing, yet UpdateOutput still records
      // it as current.
      if (IpTxInterface* ip = m_ipTx.GetRawPtr()) ip->SetOutputState(state);
      break;
    case OUTPUT_ID_SRT:
      m_srtTx.SetOutputState(state);
      break;
    case OUTPUT_ID_ZIXI:
      break;  // recorded as current; the Zixi output switches here once it is a member
    default:
      m_logger.error("invalid output id");
  }
}

// The result is the adapter's instance as text, ready for PublishLinkOf or for conversion to a
// COid. It is empty for an unknown type, including 0, and for a failed read.
std::string OutputInterface::GetNicValueByOutputType(unsigned int type) const {
  std::string nic;
  switch (type) {
    case OUTPUT_ID_SRT:
      nic = ReadText("srtoutputNic", m_srtNicOid);
      break;
    case OUTPUT_ID_ZIXI:
      nic = ReadText("zixioutputNic", m_zixiNicOid);
      break;
    case OUTPUT_ID_MPEGIP:
      nic = ReadText("mpegiptxNic", m_mpegIpNicOid);
      break;
    default:
      m_logger.error("invalid output id");
  }
  m_logger.debug("%s %u outputType(%d) nicValue(%s)", "GetNicValueByOutputType", __LINE__, static_cast<int>(type),
                 nic.c_str());
  return nic;
}
