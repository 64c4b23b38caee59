// SSH-tunnel service of the framework server (built when the Zixi input exists). Thin:
// it holds the shared tunnel state and the server; it starts no ssh process and opens no
// connection, so nothing leaves the unit.
// Built and destroyed on the main thread; no thread of its own.
#pragma once

#include <memory>

#include "CSchedule.h"
#include "talon/CSshTunnelsImpl.h"

namespace Talon {

class CTalonServer;

class CSshTunnels {
 public:
  CSshTunnels(CTalonServer& server, XP::CSchedule& schedule, std::shared_ptr<CSshTunnelsImpl> impl);
  CSshTunnels(const CSshTunnels&) = delete;
  CSshTunnels& operator=(const CSshTunnels&) = delete;

  const std::shared_ptr<CSshTunnelsImpl>& GetImpl() const { return m_impl; }

 private:
  CTalonServer& m_server;
  XP::CSchedule& m_schedule;
  std::shared_ptr<CSshTunnelsImpl> m_impl;
};

}  // namespace Talon
