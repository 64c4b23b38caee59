// The FPGA's copy of the output stream (see OutputCopy.h).
#include "siminput/OutputCopy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "simboard/OutputCopyLatch.h"

namespace SimInput {

// Repeats packet runs to an IPv4 group and port that are looked up in the board's state on each
// Send. The constructor opens the UDP socket last, after the interface address has parsed and the
// register window has opened, so a failure of either leaves no socket. Send gives up silently
// unless the switch and the entry both allow sending, and then leaves batching and counting to
// SendRuns.
OutputCopy::OutputCopy(const std::string& root, const std::string& interfaceAddress) : m_Root(root) {
  in_addr a;
  if (::inet_pton(AF_INET, interfaceAddress.c_str(), &a) != 1) return;
  if (!m_Window.Open(root + SimBoard::FpgaWindow::kSystemPath)) return;
  m_Socket = OpenUdpSender(a.s_addr);
}

OutputCopy::~OutputCopy() {
  if (m_Socket >= 0) ::close(m_Socket);
}

void OutputCopy::Send(const PacketRun* runs, size_t count) {
  if (!IsOpen() || count == 0) return;
  uint32_t copySwitch = 0;
  m_Window.Read(SimBoard::OutputCopyLatch::kSwitch, copySwitch);
  // The switch is read on each call, so a change takes effect with the next runs; if it is neither
  // 1 nor 2, nothing is sent or counted.
  if (copySwitch != 1 && copySwitch != 2) return;
  SimBoard::OutputCopyLatch::Entry_t entry;
  if (!SimBoard::OutputCopyLatch::ReadEntry(m_Entry, m_Root, entry)) return;
  // The range check has to come before the cast to 16 bits below, where 65537 would turn into port
  // 1.
  if (entry.group == 0 || entry.port == 0 || entry.port > 0xFFFF) return;
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(entry.group);
  to.sin_port = htons(static_cast<uint16_t>(entry.port));
  SendRuns(m_Socket, reinterpret_cast<const sockaddr*>(&to), sizeof to, runs, count, m_Sent, m_Dropped);
}

}  // namespace SimInput
