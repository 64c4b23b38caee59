// SSH-tunnel service of the framework server (built when the Zixi input exists). Thin:
// it holds the shared tunnel state and the server; it starts no ssh process and opens no
// connection, so nothing leaves the unit.
// Built and destroyed on the main thread; no thread of its own.
#pragma once

#include "CSchedule.h"
#include "CSharedPtr.h"
#include "talon/CSshTunnelsImpl.h"

namespace Talon {

class CTalonServer;

class CSshTunnels {
 public:
  CSshTunnels(CTalonServer& server, XP::CSchedule& schedule, XP::CSharedPtr<CSshTunnelsImpl> impl);
  CSshTunnels(const CSshTunnels&) = delete;
  CSshTunnels& operator=(const CSshTunnels&) = delete;

  const XP::CSharedPtr<CSshTunnelsImpl>& GetImpl() const { return m_impl; }

 private:
  CTalonServer& m_server;
  XP::CSchedule& m_schedule;
  XP::CSharedPtr<CSshTunnelsImpl> m_impl;
};

}  // namespace Talon
