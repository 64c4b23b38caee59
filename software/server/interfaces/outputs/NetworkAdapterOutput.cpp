// NetworkAdapterOutput: see NetworkAdapterOutput.h.
#include "NetworkAdapterOutput.h"

#include "talon/CServerDataEngine.h"
#include "vireo/PluginFactory.h"

namespace {
const char* const kLinkLabel = "networkconnectorLinkStatus";
const char* const kLinkUp = "2";
}  // namespace

// The row for this adapter is inserted before the first CheckInterface, which writes a variable at
// the same instance. That first check publishes 0, since the drop functor is not subscribed yet.
NetworkAdapterOutput::NetworkAdapterOutput(Talon::CServerDataEngine& engine, const Talon::COid& adapter,
                                           XP::CSchedule& schedule)
    : Talon::IManagedEventSink("<CNotSet>"),
      m_engine(engine),
      m_oid(adapter),
      m_schedule(schedule),
      m_output(Vireo::PluginFactory<Vireo::NetOutputIf>::Instance().GetPlugin("pcap")),
      m_logger(log4cpp::Category::getInstance("kestrel.networkadapteroutput")) {
  m_engine.InsertRow("NetworkAdapterOutput", Talon::COid(0), m_oid, Talon::CParam(), Talon::CParam(),
                     Talon::CParam());
  CheckInterface();
  // Subscribing before the name is read means that a link-up arriving in between still leads to a
  // ConfigureIf.
  m_engine.SubscribeVar(kLinkLabel, this, m_oid.OidStr());
  if (m_output) {
    m_output->ConfigureIf(ReadName());
    m_output->SetTimeout(OUTPUT_TIMEOUT);
    m_output->SubscribeOutputOverflow(DropFunctor());
  } else {
    m_logger.error("adapter %s has no raw output: the \"pcap\" plug-in is missing", m_oid.OidStr().c_str());
  }
  m_checkEvent = m_schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&NetworkAdapterOutput::CheckInterface)
                                         .Bind<&NetworkAdapterOutput::CheckInterface>(this),
                                     CHECK_PERIOD_MS, true);
}

NetworkAdapterOutput::~NetworkAdapterOutput() {
  // The checks end first, because the event is bound to this object and would otherwise run
  // CheckInterface on members already gone.
  m_checkEvent.CancelAndWait();
  m_engine.UnsubscribeVar(kLinkLabel, this, m_oid.OidStr());
  m_engine.UnsubscribeAllAndWait(this);
  if (m_output) m_output->UnsubscribeOutputOverflow(DropFunctor());
  // Members are destroyed in reverse order of declaration, so without this reset the drop counter
  // would end before the output that reports to it.
  m_output.reset();
}

// Subscribe and Unsubscribe each get a functor built here, so both name the same method on the
// same object.
Vireo::NetOutputIf::OverflowFunctor_t NetworkAdapterOutput::DropFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&NetworkAdapterOutput::HandleDroppedPacket)
      .Bind<&NetworkAdapterOutput::HandleDroppedPacket>(this);
}

std::string NetworkAdapterOutput::ReadName() const {
  // A failed read and an empty stored name look alike to the callers, which pass the result to
  // ConfigureIf unchecked.
  Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, "networkadapterName", m_oid, true);
  return ret.Success() ? ret.Val().ToString("") : std::string();
}

void NetworkAdapterOutput::HandleEvent(const std::string& label, const Talon::COid&, const std::string&,
                                       const std::string& newValue, const Talon::CParam&) {
  if (label != kLinkLabel || newValue != kLinkUp || !m_output) return;
  m_output->ConfigureIf(ReadName());
}

void NetworkAdapterOutput::HandleDroppedPacket() { m_droppedPackets.fetch_add(1); }

// Reading and zeroing are one atomic step, so a drop counted meanwhile falls into the next period
// instead of being lost. With 5 drops in one period and none in the next, successive calls return
// 5 and 0. A further caller would take counts away from the published figure.
unsigned long long NetworkAdapterOutput::GetDroppedPackets() { return m_droppedPackets.exchange(0); }

void NetworkAdapterOutput::CheckInterface() {
  m_engine.UpdateVar("networkadapteroutputDroppedPackets", m_oid, std::to_string(GetDroppedPackets()), false,
                     Talon::CParam(Talon::PARAM_OBJECT), true);
}
