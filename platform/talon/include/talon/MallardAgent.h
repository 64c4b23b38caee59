// Remote-management agent of the framework server. Thin: it keeps the resource callback
// the server gives it and answers GetResource() from it; it connects to no management
// host (nothing leaves the unit).
// Threads: SetResourceCallback on the main thread before use; GetResource on any thread.
#pragma once

#include <memory>
#include <mutex>

#include "CFunctor.h"
#include "CSchedule.h"
#include "talon/CParam.h"
#include "talon/CSshTunnelsImpl.h"

namespace Talon {

class CTalonServer;

class MallardAgent {
 public:
  MallardAgent(CTalonServer& server, XP::CSchedule& schedule, std::shared_ptr<CSshTunnelsImpl> tunnels);
  MallardAgent(const MallardAgent&) = delete;
  MallardAgent& operator=(const MallardAgent&) = delete;

  void SetResourceCallback(const XP::CFunctor<CParam()>& callback);
  // The resource record of the unit (empty until a callback is set).
  CParam GetResource() const;

 private:
  CTalonServer& m_server;
  XP::CSchedule& m_schedule;
  std::shared_ptr<CSshTunnelsImpl> m_tunnels;
  mutable std::mutex m_lock;  // guards m_callback
  XP::CFunctor<CParam()> m_callback;
};

}  // namespace Talon
