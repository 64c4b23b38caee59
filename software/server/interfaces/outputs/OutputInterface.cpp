// OutputInterface: construction, Initialize and destruction. See OutputInterface.h.
#include "OutputInterface.h"

#include "TxnExecuter.h"
#include "talon/CServerDataEngine.h"

// The initialisers run in the header's declaration order. m_tsPacketRx is declared before m_srtTx,
// which takes a reference to it, so keep that order when moving members.
OutputInterface::OutputInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                                 AdapterOutputs_t& outputs, TxnExecuter& txnExecuter,
                                 Vireo::TsRtTimestamper& timestamper, XP::CSharedPtr<IpTxInterface> ipTx,
                                 XP::CSharedPtr<SdiTxInterface> sdiTx, I2cCommunicator&,
                                 Pause::Function_t pause)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_networkAdapterOutputs(outputs),
      m_tsPacketRx(memory, pause),
      m_engine(engine),
      m_timestamper(timestamper),
      m_oid(0),
      m_srtNicOid(0),
      m_zixiNicOid(0),
      m_mpegIpNicOid(0),
      m_ipTx(ipTx),
      m_srtTx(engine, schedule, outputs, m_tsPacketRx),
      m_mpegIpTransmit(engine, schedule, outputs),
      m_ipTxHisi(engine, memory, schedule),
      m_sdiTx(sdiTx),
      m_schedule(schedule),
      m_logger(log4cpp::Category::getInstance("vmx.outputinterface")) {
  m_engine.SubscribeVar("networkconnectorLinkStatus", this, ".%");
  m_engine.SubscribeVar("networkadapterIpAddress", this, ".%");
  m_engine.SubscribeVar("zixioutputNic", this, ".0");
  m_engine.SubscribeVar("srtoutputNic", this, ".0");
  m_engine.SubscribeVar("inputActiveSrc", this, ".0");
  m_engine.CreateGroup("Output", m_oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  // The pointer is empty on a unit without this output, so each use of m_ipTx tests it first.
  if (IpTxInterface* ip = m_ipTx.GetRawPtr()) txnExecuter.AddOpExecuter(*ip);
  // The Zixi output registers here, before the SRT output.
  txnExecuter.AddOpExecuter(m_srtTx);
  txnExecuter.AddOpExecuter(m_mpegIpTransmit);
  if (m_sdiTx.GetRawPtr()) txnExecuter.AddOpExecuter(*m_sdiTx);
  txnExecuter.AddOpExecuter(*this);
}

OutputInterface::~OutputInterface() {
  // First of all: the feed from the timestamper (a receiver's thread may be sending).
  if (m_fed) m_timestamper.Unsubscribe(FeedFunctor());
  // HandleEvent uses m_srtTx and m_outputInfo, so events must have ended before the outputs are
  // switched off and the members destroyed.
  m_engine.UnsubscribeAllAndWait(this);
  m_tsPacketRx.Stop();
  uint32_t current;
  {
    // The lock covers just the copy of the type and is released before the output is switched.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    current = m_outputInfo.current.type;
  }
  // If no type was ever applied, current is still 0: ChangeOutputState then logs an invalid id and
  // switches nothing.
  ChangeOutputState(current, ENABLE_DISABLED);
}

// Binds the feed to the transmitter member itself, not to this object, so packets go from the
// timestamper straight to SendMpegIpPacketTs. The destructor builds the same binding again to
// remove it.
Vireo::TsRtTimestamper::StampedFunctor_t OutputInterface::FeedFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpTransmit::SendMpegIpPacketTs)
      .Bind<&MpegIpTransmit::SendMpegIpPacketTs>(&m_mpegIpTransmit);
}

void OutputInterface::Initialize() {
  m_logger.debug(" OutputInterface:: %s", "Initialize");
  m_timestamper.Subscribe(FeedFunctor());
  // Tells the destructor that there is a feed to remove; an object destroyed without Initialize
  // skips that step.
  m_fed = true;
  m_mpegIpTransmit.Initialize();
  if (IpTxInterface* ip = m_ipTx.GetRawPtr()) ip->Initialize();
  // The Zixi output initialises here, before the SRT output.
  m_srtTx.Initialize();
  m_ipTxHisi.Initialize();
  if (m_sdiTx.GetRawPtr()) m_sdiTx->Initialize();
  // The stored selection is replayed as if a transaction had just written it. With state 1 and
  // type 2 stored, current is still 0/0, so UpdateOutput sees a new type, tries to switch off type
  // 0 (just an error line), gives type 2 state 1 and records both as current.
  const uint32_t state = Talon::CParam(ReadText("outputState", m_oid)).ToUInt32(0);
  const uint32_t type = Talon::CParam(ReadText("outputTransmitType", m_oid)).ToUInt32(0);
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_outputInfo.pending.state = state;
    m_outputInfo.pending.type = type;
    // Without this flag UpdateOutput would return at once and the stored selection would not be
    // applied.
    m_updateNeeded = true;
  }
  DoApplySettings(VarCache());
}

// Returns an empty string for a failed read as well as for an empty value, so callers cannot tell
// the two apart.
std::string OutputInterface::ReadText(const std::string& label, const Talon::COid& instance) const {
  Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToString("") : std::string();
}

OutputInterface::OutputInfo_t OutputInterface::GetOutputInfo() const {
  // Copying under the lock keeps the current and pending halves from the same moment.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_outputInfo;
}
