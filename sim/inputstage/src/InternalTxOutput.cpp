// The FPGA's internal transmit port towards the A/V SoC (see InternalTxOutput.h).
#include "siminput/InternalTxOutput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace SimInput {

InternalTxOutput::InternalTxOutput(const std::string& root, const std::string& interfaceAddress) {
  in_addr a;
  if (::inet_pton(AF_INET, interfaceAddress.c_str(), &a) != 1) return;
  m_Interface = a.s_addr;
  if (!m_Window.Open(root + SimBoard::FpgaWindow::kSystemPath)) return;
  m_Socket = OpenUdpSender(m_Interface);
}

InternalTxOutput::~InternalTxOutput() {
  if (m_Socket >= 0) ::close(m_Socket);
}

// The FPGA sends from the controller's internal address; a socket can only do so where the
// host has that address (the simulated network), so elsewhere it keeps an ephemeral source.
void InternalTxOutput::Rebind(uint32_t sourceIp, uint32_t sourcePort) {
  const uint64_t wanted = (static_cast<uint64_t>(sourceIp) << 16) | (sourcePort & 0xFFFF);
  if (wanted == m_BoundSource) return;
  m_BoundSource = wanted;
  const int fresh = OpenUdpSender(m_Interface);
  if (fresh < 0) return;
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(sourceIp);
  from.sin_port = htons(static_cast<uint16_t>(sourcePort));
  const int one = 1;
  ::setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fresh, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fresh);
    return;
  }
  if (m_Socket >= 0) ::close(m_Socket);
  m_Socket = fresh;
}

void InternalTxOutput::Send(const PacketRun* runs, size_t count) {
  if (!IsOpen() || count == 0) return;
  uint32_t state = 0, group = 0, port = 0, sourceIp = 0, sourcePort = 0;
  m_Window.Read(kRegState, state);
  if (state != 1) return;
  m_Window.Read(kRegDestinationIp, group);
  m_Window.Read(kRegDestinationPort, port);
  m_Window.Read(kRegSourceIp, sourceIp);
  m_Window.Read(kRegSourcePort, sourcePort);
  if (group == 0 || port == 0 || port > 0xFFFF) return;
  Rebind(sourceIp, sourcePort);
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(group);
  to.sin_port = htons(static_cast<uint16_t>(port));
  SendRuns(m_Socket, reinterpret_cast<const sockaddr*>(&to), sizeof to, runs, count, m_Sent, m_Dropped);
}

}  // namespace SimInput
