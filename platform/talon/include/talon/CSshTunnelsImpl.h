// State of the SSH tunnels, shared by the SSH-tunnel service and the remote-management
// agent. This build opens no tunnel (nothing may leave the unit for outside addresses
// on its own), so the state only records which tunnels were asked for.
// Thread-safe (one mutex guards the records).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace Talon {

class CSshTunnelsImpl {
 public:
  struct Tunnel_t {
    std::string host;
    unsigned short remotePort = 0;
    unsigned short localPort = 0;
  };

  CSshTunnelsImpl() = default;
  CSshTunnelsImpl(const CSshTunnelsImpl&) = delete;
  CSshTunnelsImpl& operator=(const CSshTunnelsImpl&) = delete;

  void Request(const Tunnel_t& tunnel);
  std::vector<Tunnel_t> GetRequested() const;
  // Always 0: no tunnel is opened by this build.
  size_t GetOpenCount() const { return 0; }

 private:
  mutable std::mutex m_lock;  // guards m_requested
  std::vector<Tunnel_t> m_requested;
};

}  // namespace Talon
