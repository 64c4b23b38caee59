/*
 * Sends a text as one Set operation; it needs no item lookup, unlike the template, because the
 * type is fixed as VT_STRING.
 */
#include "HisiAvOpSender.h"

HisiAvOpSender::HisiAvOpSender(CommBus& endpoint, COpSsDataMap& items)
    : m_Log(log4cpp::Category::getInstance("hisiav.opsender")), m_Endpoint(endpoint), m_Items(items) {}

bool HisiAvOpSender::TransmitStatus(unsigned int opId, size_t index, std::string value) {
  const char* const function = "void HisiAvOpSender::TransmitStatus(unsigned int, size_t, std::string)";
  // This end sends no Multi operations: a text is one record.
  if (value.size() > SsOp::kMaxDataPerRecord) value.resize(SsOp::kMaxDataPerRecord);
  SsOp op(Set, opId);
  if (!op.SetSsOpData(value, VT_STRING)) return false;
  // The index travels as one byte, so 256 would arrive as 0; the log line below masks it the same
  // way.
  op.SetIndexList({static_cast<unsigned char>(index)});
  m_Log.debug("%s::Sending OpId:%d index: %d", function, opId, static_cast<int>(index & 0xFF));
  m_Log.debug("%s::Pushing op: %d into UartAdapter...", function, opId);
  // True means the endpoint took the operation.
  if (!m_Endpoint.SendOperation(op)) {
    m_Log.error("%s::Adapter failed to send operation!", function);
    return false;
  }
  return true;
}
