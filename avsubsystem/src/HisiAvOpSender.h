// plover's sender of items to the controller: each value becomes one Set operation (one
// record; texts are cut to fit it) handed to the link endpoint, which serialises the writes.
// Called from the main thread at start-up and from "poller"; holds no state of its own.
#pragma once

#include <log4cpp/Category.hh>

#include <cstddef>
#include <string>

#include "link/COpSsDataMap.h"
#include "CUncopyable.h"
#include "link/CommBus.h"
#include "link/SsOp.h"

class HisiAvOpSender : private XP::CUncopyable {
 public:
  HisiAvOpSender(CommBus& endpoint, COpSsDataMap& items);

  // The text as a string item (at most one record's 240 bytes); true when it was sent.
  bool TransmitStatus(unsigned int opId, size_t index, std::string value);
  // The value in the width of the item's value type; true when it was sent.
  template <typename T>
  bool TransmitStatus(unsigned int opId, size_t index, T value);

 private:
  log4cpp::Category& m_Log;
  CommBus& m_Endpoint;
  COpSsDataMap& m_Items;
};

template <typename T>
bool HisiAvOpSender::TransmitStatus(unsigned int opId, size_t index, T value) {
  const COpSsData* item = m_Items.GetByOpId(opId);
  if (item == nullptr) {
    m_Log.error("%s::SetSsOpData failed, opId: %d, dataType: %d", __PRETTY_FUNCTION__, opId, -1);
    return false;
  }
  SsOp op(Set, opId);
  if (!op.SetSsOpData(value, item->GetDataType())) {
    m_Log.error("%s::SetSsOpData failed, opId: %d, dataType: %d", __PRETTY_FUNCTION__, opId,
                static_cast<int>(item->GetDataType()));
    return false;
  }
  op.SetIndexList({static_cast<unsigned char>(index)});
  if (!m_Endpoint.SendOperation(op)) {
    m_Log.error("%s::SendOperation failed, opId: %d.", __PRETTY_FUNCTION__, opId);
    return false;
  }
  return true;
}
