// SSH-tunnel service (see CSshTunnels.h).
#include "talon/CSshTunnels.h"

namespace Talon {

// Holds references to the server and the schedule and shares ownership of the tunnel state; starts
// nothing itself.
CSshTunnels::CSshTunnels(CTalonServer& server, XP::CSchedule& schedule,
                         std::shared_ptr<CSshTunnelsImpl> impl)
    : m_server(server), m_schedule(schedule), m_impl(std::move(impl)) {
  (void)m_server;
  (void)m_schedule;
}

}  // namespace Talon
