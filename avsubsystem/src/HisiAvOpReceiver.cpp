/*
 * Registers as the endpoint's handler and passes operations on by type, so Sets gather until a
 * TransactionEnd asks for a pass.
 */
#include "HisiAvOpReceiver.h"

HisiAvOpReceiver::HisiAvOpReceiver(CUartAdapter& endpoint, ConfigManager& config)
    : m_Log(log4cpp::Category::getInstance("hisiav.opreceiver")), m_Endpoint(endpoint), m_Config(config) {}

HisiAvOpReceiver::~HisiAvOpReceiver() { StopHandlingOperations(); }

bool HisiAvOpReceiver::StartHandlingOperations() {
  // Registered before the threads start, so the first operation already finds its handler.
  m_Endpoint.RegisterOpHandler(this);
  const bool started = m_Endpoint.StartReceiveOps();
  if (!started) m_Log.error("StartHandlingOperations: %s cannot be opened", m_Endpoint.GetPortString().c_str());
  return started;
}

void HisiAvOpReceiver::StopHandlingOperations() {
  // The reverse order of the start: threads end before their handler goes.
  m_Endpoint.TerminateReceiveOps();
  m_Endpoint.UnregisterOpHandler(this);
}

void HisiAvOpReceiver::HandleCommOp(XP::CSharedPtr<SsOp> op) {
  const int type = static_cast<int>(op->GetOpType());
  if (type == Set) {
    m_Config.QueueOperation(op);
  } else if (type == TransactionEnd) {
    // Types outside 1 to 7 are dropped without a log line.
    m_Config.ScheduleConfiguration();
  } else if (type >= 1 && type <= 7) {
    m_Log.warn("%s: Unhandled OpType=%d", "virtual void HisiAvOpReceiver::HandleCommOp(XP::CSharedPtr<SsOp>)", type);
  }
}
