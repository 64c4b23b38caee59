/*
 * Waits for UDP datagrams on one network device and passes each accepted one to the subscribers,
 * publishing time-outs and rejects as engine status. Initialize parses the peer, opens the socket
 * and only then starts the thread, which runs RecvDataProcess until Stop sets the flag and signals
 * the event. The wait covers socket and event together, so a long time-out does not delay a stop.
 * One buffer serves every datagram, so a packet's data holds only until the subscribers return.
 */
#include "UserDataAdapter.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CaptionStatus.h"
#include "CaptionTypes.h"
#include "vireo/NetAdapter.h"

using Captions::PublishStatus;

// m_Socket starts at 0, which the destructor and GetLocalPort take as no socket. The non-blocking
// stop event is created here, so Stop can signal it before Initialize too.
UserDataAdapter::UserDataAdapter(FpgaCcAdapter& fpga, Talon::CServerDataEngine& engine)
    : m_Socket(0),
      m_Thread(XP::INTERNAL::GetFunctorFactory(&UserDataAdapter::RecvDataProcess)
                   .Bind<&UserDataAdapter::RecvDataProcess>(this),
               "RecvHisiData", XP::CThread::GetHighestPriority()),
      m_Peer(0),
      m_Enable(ENABLE_DISABLED),
      m_TimeOut(false),
      m_Fpga(fpga),
      m_Engine(engine),
      m_StopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Stop(false),
      m_Started(false),
      m_TimeoutCount(0),
      m_WrongDataCount(0),
      m_TimeoutShown(false),
      m_Buffer(),
      m_Logger(log4cpp::Category::getInstance("kestrel.UserDataAdapter.")) {}

UserDataAdapter::~UserDataAdapter() {
  Stop();
  if (m_Socket > 0) ::close(m_Socket);
  if (m_StopEvent >= 0) ::close(m_StopEvent);
}

bool UserDataAdapter::Initialize() {
  m_Logger.debug("UserDataAdapter::Initialize.");
  in_addr peer{};
  m_Peer = inet_pton(AF_INET, m_Config.peer.c_str(), &peer) == 1 ? peer.s_addr : 0;
  if (!SetUpSocket()) {
    // SetUpSocket may already have closed the descriptor; -1 keeps the destructor from closing
    // that number again.
    m_Socket = -1;
    PublishStatus(m_Engine, "userDataSocketFd", -1);
    return false;
  }
  PublishStatus(m_Engine, "userDataSocketFd", m_Socket);
  m_Started = true;
  m_Thread.Run();
  return true;
}

bool UserDataAdapter::SetUpSocket() {
  m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_Socket < 0) {
    m_Logger.error("UserDataAdapter::Failed to set up a socket.");
    return false;
  }
  const char* failure = nullptr;
  ifreq request{};
  const std::string device = Vireo::NetAdapter::Resolve(m_Config.device);
  std::snprintf(request.ifr_name, sizeof(request.ifr_name), "%s", device.c_str());
  const int one = 1;
  timeval timeout{};
  // The milliseconds split into whole seconds and microseconds: 16000 gives 16 s and 0, 200 gives
  // 0 s and 200000.
  timeout.tv_sec = m_Config.timeoutMs / 1000;
  timeout.tv_usec = (m_Config.timeoutMs % 1000) * 1000;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(m_Config.port);
  // The chain ends at the first failing call, whose text is logged; SO_REUSEADDR has to be set
  // before bind to affect it.
  if (::setsockopt(m_Socket, SOL_SOCKET, SO_BINDTODEVICE, &request, sizeof(request)) < 0)
    failure = "UserDataAdapter::Failed to set SO_BINDTODEVICE  to the socket network device.";
  else if (::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0)
    failure = "UserDataAdapter::Failed to set SO_REUSEADDR to the socket network device.";
  else if (::setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) < 0)
    failure = "UserDataAdapter::Failed to set SO_RCVTIMEO";
  else if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0)
    failure = "UserDataAdapter::Failed to bind the socket port.";
  if (!failure) return true;
  m_Logger.error("%s", failure);
  ::close(m_Socket);
  return false;
}

void UserDataAdapter::Stop() {
  // The flag goes up before the event is signalled, so the woken thread finds it set and leaves
  // without counting a time-out.
  m_Stop = true;
  if (m_StopEvent >= 0) {
    const uint64_t one = 1;
    (void)!::write(m_StopEvent, &one, sizeof(one));
  }
  if (m_Started) m_Thread.Cancel();
  m_Started = false;
}

unsigned short UserDataAdapter::GetLocalPort() const {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  if (m_Socket <= 0 || ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &size) < 0) return 0;
  return ntohs(local.sin_port);
}

bool UserDataAdapter::RecvDataProcess() {
  if (m_Stop) return false;
  // The stop event wakes the wait; the socket's own time-out is the wait's bound.
  pollfd fds[2] = {{m_Socket, POLLIN, 0}, {m_StopEvent, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(m_Config.timeoutMs));
  if (m_Stop) return false;
  if (ready < 0 && errno == EINTR) return true;
  // Stays -1 when poll times out, which leads to the time-out branch below.
  ssize_t length = -1;
  sockaddr_in sender{};
  socklen_t senderSize = sizeof(sender);
  if (ready > 0 && (fds[0].revents & POLLIN))
    length = ::recvfrom(m_Socket, m_Buffer, sizeof(m_Buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                        &senderSize);
  // Readiness without a datagram to read is not a time-out; the next call waits again.
  if (length < 0 && ready > 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (length >= 0 && sender.sin_family == AF_INET &&
      IsAccepted(m_Buffer, static_cast<unsigned int>(length), sender.sin_addr.s_addr, m_Peer)) {
    Accept(static_cast<unsigned int>(length));
  } else if (length < 0) {
    m_Logger.info("UserDataAdapter::recvfrom cc data timeout.");
    ++m_TimeoutCount;
    m_TimeoutShown = true;
    PublishStatus(m_Engine, "userDataRecvTimeout", static_cast<int64_t>(m_TimeoutCount));
  } else {
    m_Logger.info("UserDataAdapter::recvfrom the wrong data .");
    ++m_WrongDataCount;
    PublishStatus(m_Engine, "userDataRecvWrongData", static_cast<int64_t>(m_WrongDataCount));
  }
  return true;
}

Vireo::CcPacket_t UserDataAdapter::MakePacket(unsigned char* data, unsigned int length) {
  uint64_t stamp = 0;
  // Byte 8 is the most significant: 08 07 06 05 04 03 02 01 in bytes 1 to 8 gives
  // 0x0102030405060708. IsAccepted's minimum of 10 bytes keeps these reads inside the datagram.
  for (unsigned int i = 8; i >= 1; --i) stamp = (stamp << 8) | data[i];
  Vireo::CcPacket_t packet;
  packet.timestamp = stamp;
  // 10 to 14 bytes hold no payload.
  const unsigned int payload = length > PAYLOAD_OFFSET ? length - PAYLOAD_OFFSET : 0;
  packet.data = XP::CSlice<unsigned char>(data + PAYLOAD_OFFSET, payload);
  return packet;
}

void UserDataAdapter::Accept(unsigned int length) {
  m_Subscribers(MakePacket(m_Buffer, length));
  // Only an accepted datagram clears the count; rejected ones leave it standing.
  m_TimeoutCount = 0;
  // Data flows again: the published count says so once.
  if (m_TimeoutShown) PublishStatus(m_Engine, "userDataRecvTimeout", 0);
  m_TimeoutShown = false;
}

void UserDataAdapter::utils_hexDump(unsigned char* data, int length) {
  Captions::HexDump(data, length > 0 ? static_cast<unsigned int>(length) : 0);
}
