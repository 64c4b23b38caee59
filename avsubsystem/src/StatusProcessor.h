// One kind of status reported to the controller: each poll gathers the values from the
// adapters and sends an item when it differs from the value last sent (every item when the
// poll is forced). A value counts as sent only once its send succeeded, so a failed send is
// repeated on the next poll. Polls run on "poller" only: no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>
#include <string>

#include "CUncopyable.h"
#include "HisiAvOpSender.h"

class StatusProcessor : private XP::CUncopyable {
 public:
  explicit StatusProcessor(HisiAvOpSender& sender);
  virtual ~StatusProcessor();
  virtual bool Process(bool force) = 0;
  virtual void Clear() = 0;

 protected:
  // Sends value when forced or when it differs from stored, which takes the value once sent;
  // false when a send failed.
  template <typename T>
  bool SendNewStatus(unsigned opId, unsigned index, T value, T& stored, bool force) {
    if (!force && value == stored) return true;
    if (!m_Sender.TransmitStatus(opId, index, value)) return false;
    stored = value;
    return true;
  }
  bool SendNewStatus(unsigned opId, unsigned index, const std::string& value, std::string& stored, bool force);

  bool IsNoStream(uint16_t pid) const { return pid == 0 || pid == m_NoStreamPid; }

  const uint16_t m_NoStreamPid;
  HisiAvOpSender& m_Sender;
  log4cpp::Category& m_Log;
};
