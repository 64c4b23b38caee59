// Shared SSH-tunnel state (see CSshTunnelsImpl.h).
#include "talon/CSshTunnelsImpl.h"

namespace Talon {

// Collects tunnel requests in order of arrival under one mutex; readers get a copy, which later
// requests leave unchanged.
void CSshTunnelsImpl::Request(const Tunnel_t& tunnel) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_requested.push_back(tunnel);
}

std::vector<CSshTunnelsImpl::Tunnel_t> CSshTunnelsImpl::GetRequested() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requested;
}

}  // namespace Talon
