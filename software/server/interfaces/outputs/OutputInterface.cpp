// OutputInterface: see OutputInterface.h.
#include "OutputInterface.h"

#include "TxnExecuter.h"

OutputInterface::OutputInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                                 AdapterOutputs_t& outputs, TxnExecuter& txnExecuter,
                                 Vireo::TsRtTimestamper& timestamper, I2cCommunicator&)
    : m_networkAdapterOutputs(outputs),
      m_engine(engine),
      m_timestamper(timestamper),
      m_mpegIpTransmit(engine, schedule, outputs),
      m_ipTxHisi(engine, memory, schedule),
      m_schedule(schedule),
      m_logger(log4cpp::Category::getInstance("vmx.outputinterface")) {
  txnExecuter.AddOpExecuter(m_mpegIpTransmit);
}

OutputInterface::~OutputInterface() {
  // First of all: the feed from the timestamper (a receiver's thread may be sending).
  if (m_fed) m_timestamper.Unsubscribe(FeedFunctor());
}

Vireo::TsRtTimestamper::StampedFunctor_t OutputInterface::FeedFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpTransmit::SendMpegIpPacketTs)
      .Bind<&MpegIpTransmit::SendMpegIpPacketTs>(&m_mpegIpTransmit);
}

void OutputInterface::Initialize() {
  m_logger.debug(" OutputInterface:: %s", "Initialize");
  m_timestamper.Subscribe(FeedFunctor());
  m_fed = true;
  m_mpegIpTransmit.Initialize();
  m_ipTxHisi.Initialize();
}
