// Remote-management agent (see MallardAgent.h).
#include "talon/MallardAgent.h"

namespace Talon {

MallardAgent::MallardAgent(CTalonServer& server, XP::CSchedule& schedule,
                           std::shared_ptr<CSshTunnelsImpl> tunnels)
    : m_server(server), m_schedule(schedule), m_tunnels(std::move(tunnels)) {
  (void)m_server;
  (void)m_schedule;
}

// Swaps the functor under m_lock, so a reader copies either the old callback or the new one.
void MallardAgent::SetResourceCallback(const XP::CFunctor<CParam()>& callback) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_callback = callback;
}

CParam MallardAgent::GetResource() const {
  XP::CFunctor<CParam()> callback;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copied under the lock and called after it is released: a callback that itself calls
    // SetResourceCallback would otherwise deadlock on m_lock.
    callback = m_callback;
  }
  return callback();
}

}  // namespace Talon
