// MPEG-over-IP socket input (see TsInputIpSocket.h).
#include "vireo/TsInputIpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <log4cpp/Category.hh>

#include "Time.h"
#include "vireo/NetAdapter.h"

namespace Vireo {

namespace {

// Receives MPEG packets over UDP or RTP on one thread that lasts until the destructor. ConfigureIp
// binds the socket; Start joins the multicast group and, the first time, creates the thread, which
// reads datagrams in batches, parses them, passes RTP through sequence handling and delivers
// single packets. m_Lock guards socket, settings and membership, but the thread releases it and
// sets m_Busy while it reads and delivers. Another thread must therefore clear m_Started and wait
// in ParkThread, or join the thread, before it closes the socket.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("vireo.TsInputIpSocket"); }

sockaddr_in Address(uint32_t hostOrder, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(hostOrder);
  a.sin_port = htons(port);
  return a;
}

// Group requests carry a sockaddr_storage, which is larger than sockaddr_in, so the rest is
// zeroed. Membership has no port, hence 0.
void FillStorage(sockaddr_storage& s, uint32_t hostOrder) {
  std::memset(&s, 0, sizeof s);
  sockaddr_in a = Address(hostOrder, 0);
  std::memcpy(&s, &a, sizeof a);
}

}  // namespace

unsigned int TsInputIpSocket::GetKernelSourceLimit() {
  // The running kernel's own setting (per network namespace), not a file of the unit.
  std::ifstream file("/proc/sys/net/ipv4/igmp_max_msf");
  unsigned int limit = 0;
  // A file that is missing, unreadable or 0 counts as 10, the kernel's usual default.
  if (!(file >> limit) || limit == 0) limit = 10;
  return limit;
}

namespace {
// Empty, because the arrival of a handled signal is enough to interrupt the read. Ignoring SIGUSR1
// would not interrupt it, and the default action would end the process.
void WakeUp(int) {}

// SIGUSR1 ends a blocked read of the receive thread. A program whose threads come from
// XP::CThread already has this do-nothing handler; otherwise it is installed here once.
void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    ::sigaction(SIGUSR1, nullptr, &current);
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
      struct sigaction wake {};
      wake.sa_handler = &WakeUp;  // no SA_RESTART: the read returns EINTR
      ::sigemptyset(&wake.sa_mask);
      ::sigaction(SIGUSR1, &wake, nullptr);
    }
  });
}
}  // namespace

TsInputIpSocket::TsInputIpSocket() : m_Pool(kBufferCount, kBufferSize) { InstallWakeHandler(); }

TsInputIpSocket::~TsInputIpSocket() {
  {
    std::unique_lock<std::mutex> lock(m_Lock);
    Leave();
    // Makes a batch in progress stop delivering, while m_Quit ends the thread's loop.
    m_Started.store(false);
    m_Quit = true;
  }
  WakeThread();
  m_Changed.notify_all();
  if (m_Thread.joinable()) m_Thread.join();  // never from the receive thread (see the header)
  std::lock_guard<std::mutex> guard(m_Lock);
  // Only after the join, or the thread could read from a closed descriptor, or from one the system
  // has since given to another file.
  CloseSocket();
}

// True inside a subscriber's call made by the receive thread, where waiting for that thread would
// never end.
bool TsInputIpSocket::OnReceiveThread() const { return m_ThreadId.load() == std::this_thread::get_id(); }

void TsInputIpSocket::WakeThread() {
  // Only a thread blocked in its read gets the signal, so no subscriber's call is cut short.
  if (m_Thread.joinable() && !OnReceiveThread() && m_InRead.load()) ::pthread_kill(m_Thread.native_handle(), SIGUSR1);
}

// Waits until the thread has left ReceiveBatch. The caller holds the lock and has cleared
// m_Started, otherwise another batch could begin. The wait releases the lock, which the thread
// needs to clear m_Busy. On the receive thread itself it returns at once.
void TsInputIpSocket::ParkThread(std::unique_lock<std::mutex>& lock) {
  WakeThread();
  if (OnReceiveThread()) return;
  m_Changed.wait(lock, [this] { return !m_Busy; });
}

// Needs the lock. The kernel drops a socket's memberships when it closes, so m_Joined is cleared
// too.
void TsInputIpSocket::CloseSocket() {
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
  m_Joined = false;
}

bool TsInputIpSocket::ConfigureIp(const IpPayloadReceive::IpConfig_t& config) {
  std::unique_lock<std::mutex> lock(m_Lock);
  // Whatever happens next, the earlier socket is gone: a failed configuration leaves the
  // input unconfigured, never listening with stale settings.
  bool wasStarted = m_Started.load();
  // Off while the socket is replaced; each way out of this method puts the earlier value back, so
  // a started input stays started even after a refusal.
  m_Started.store(false);
  ParkThread(lock);
  // Leave works from m_Config, so it must run before the new settings replace the old ones.
  Leave();
  CloseSocket();
  m_NotConfiguredLogged = false;
  m_ResetStream.store(true);
  m_Config = config;
  m_ConfigureError.clear();

  std::string why;
  std::string interface = NetAdapter::Resolve(config.nic, &why);
  unsigned int index = interface.empty() ? 0 : if_nametoindex(interface.c_str());
  bool loopback = interface == NetAdapter::kLoopback;
  bool multicast = config.destinationIp.IsMulticast();
  unsigned int limit = GetKernelSourceLimit();
  // The first cause that applies is reported. It may point into why, which must stay unchanged
  // until the text is logged and stored.
  const char* cause = nullptr;
  if (interface.empty())
    cause = why.c_str();
  else if (index == 0)
    cause = "the adapter has no interface";
  else if (config.destinationIp.GetIpInt() == 0)
    cause = "receive address 0.0.0.0";
  else if (config.destinationPort == 0)
    cause = "port 0";
  else if (multicast && config.igmpFilterList.size() > limit)
    cause = "more IGMP sources than the kernel takes per socket (net.ipv4.igmp_max_msf)";
  if (cause != nullptr) {
    Log().error("ConfigureIp(): %s %s:%u refused: %s", config.nic.c_str(), config.destinationIp.GetIp().c_str(),
                config.destinationPort, cause);
    m_ConfigureError = cause;
    m_Started.store(wasStarted);  // still "started", receiving nothing
    return false;
  }

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Log().error("ConfigureIp(): socket: %s", std::strerror(errno));
    m_ConfigureError = std::string("socket: ") + std::strerror(errno);
    m_Started.store(wasStarted);
    return false;
  }
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The microseconds field must stay below one second, so kReceiveTimeoutMs has to be under 1000.
  // The time-out also ends a read whose wake-up signal came just before it blocked.
  timeval timeout{0, kReceiveTimeoutMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int bytes = kReceiveBufferBytes;
  // The forced size may exceed net.core.rmem_max but needs CAP_NET_ADMIN; without that right the
  // plain option applies, capped at the limit.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  uint32_t bindAddress = config.destinationIp.GetIpInt();
  if (multicast)
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  else if (loopback)
    bindAddress = INADDR_LOOPBACK;
  sockaddr_in local = Address(bindAddress, config.destinationPort);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    Log().error("ConfigureIp(): bind %s:%u: %s", XP::CIpAddress(bindAddress).GetIp().c_str(), config.destinationPort,
                std::strerror(errno));
    m_ConfigureError = std::string("bind: ") + std::strerror(errno);
    ::close(fd);
    m_Started.store(wasStarted);
    return false;
  }
  // Set only once the bind has succeeded, so m_Fd >= 0 means a bound socket; IsConfigured and the
  // thread's wait rely on this.
  m_Fd = fd;
  m_Interface = index;
  m_Multicast = multicast;
  m_Started.store(wasStarted);
  // Membership belongs to the socket, so a started input has to join again on the new one.
  if (wasStarted) {
    Join();
    m_Changed.notify_all();
    WakeThread();
  }
  Log().debug("ConfigureIp(): %s (%s) %s:%u, %zu sources, mode %u", config.nic.c_str(), interface.c_str(),
              config.destinationIp.GetIp().c_str(), config.destinationPort, config.igmpFilterList.size(),
              static_cast<unsigned int>(config.igmpFilterMode));
  return true;
}

std::string TsInputIpSocket::GetConfigureError() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_ConfigureError;
}

bool TsInputIpSocket::IsConfigured() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Fd >= 0;
}

bool TsInputIpSocket::IsJoined() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Joined;
}

// Needs the lock, and does nothing while already joined. Include mode joins each listed source
// separately; the other mode joins the whole group and then blocks the listed sources.
void TsInputIpSocket::Join() {
  if (m_Fd < 0 || !m_Multicast || m_Joined) return;
  const std::vector<XP::CIpAddress>& sources = m_Config.igmpFilterList;
  bool include = m_Config.igmpFilterMode == IpPayloadReceive::IgmpFilterInclude;
  if (include && sources.empty()) {
    Log().info("Join(): %s include mode without sources: nothing to receive", m_Config.destinationIp.GetIp().c_str());
    return;
  }
  uint32_t group = m_Config.destinationIp.GetIpInt();
  bool ok = true;
  if (include) {
    for (const XP::CIpAddress& source : sources) {
      group_source_req r{};
      r.gsr_interface = m_Interface;
      FillStorage(r.gsr_group, group);
      FillStorage(r.gsr_source, source.GetIpInt());
      if (::setsockopt(m_Fd, IPPROTO_IP, MCAST_JOIN_SOURCE_GROUP, &r, sizeof r) != 0) {
        Log().error("Join(): source %s of %s: %s", source.GetIp().c_str(), m_Config.destinationIp.GetIp().c_str(),
                    std::strerror(errno));
        m_MembershipErrors.fetch_add(1);
        ok = false;
      }
    }
  } else {
    group_req r{};
    r.gr_interface = m_Interface;
    FillStorage(r.gr_group, group);
    if (::setsockopt(m_Fd, IPPROTO_IP, MCAST_JOIN_GROUP, &r, sizeof r) != 0) {
      Log().error("Join(): %s: %s", m_Config.destinationIp.GetIp().c_str(), std::strerror(errno));
      m_MembershipErrors.fetch_add(1);
      // m_Joined stays false, so a later Start or SendIgmpJoin tries again.
      return;
    }
    // A source can be blocked only within an existing membership, hence after the group join.
    for (const XP::CIpAddress& source : sources) {
      group_source_req s{};
      s.gsr_interface = m_Interface;
      FillStorage(s.gsr_group, group);
      FillStorage(s.gsr_source, source.GetIpInt());
      if (::setsockopt(m_Fd, IPPROTO_IP, MCAST_BLOCK_SOURCE, &s, sizeof s) != 0) {
        Log().error("Join(): blocking %s: %s", source.GetIp().c_str(), std::strerror(errno));
        m_MembershipErrors.fetch_add(1);
        ok = false;
      }
    }
  }
  // Set even when single sources failed, so that Leave still gives up those that succeeded.
  m_Joined = true;
  if (ok) Log().debug("Join(): %s", m_Config.destinationIp.GetIp().c_str());
}

// Undoes Join from the same m_Config, under the caller's lock. Errors are only counted, and
// m_Joined is cleared regardless so that the next Join runs in full. Leaving a whole group also
// drops its source blocks.
void TsInputIpSocket::Leave() {
  if (m_Fd < 0 || !m_Joined) return;
  uint32_t group = m_Config.destinationIp.GetIpInt();
  if (m_Config.igmpFilterMode == IpPayloadReceive::IgmpFilterInclude) {
    for (const XP::CIpAddress& source : m_Config.igmpFilterList) {
      group_source_req r{};
      r.gsr_interface = m_Interface;
      FillStorage(r.gsr_group, group);
      FillStorage(r.gsr_source, source.GetIpInt());
      if (::setsockopt(m_Fd, IPPROTO_IP, MCAST_LEAVE_SOURCE_GROUP, &r, sizeof r) != 0) m_MembershipErrors.fetch_add(1);
    }
  } else {
    group_req r{};
    r.gr_interface = m_Interface;
    FillStorage(r.gr_group, group);
    if (::setsockopt(m_Fd, IPPROTO_IP, MCAST_LEAVE_GROUP, &r, sizeof r) != 0) m_MembershipErrors.fetch_add(1);
  }
  m_Joined = false;
}

// May come before ConfigureIp: the thread then sleeps with m_Started set until a configuration
// brings a socket and joins for it.
void TsInputIpSocket::Start() {
  std::unique_lock<std::mutex> lock(m_Lock);
  if (m_Fd < 0) {
    if (!m_NotConfiguredLogged) Log().error("Start(): not configured: nothing is received");
    m_NotConfiguredLogged = true;
  }
  m_ResetStream.store(true);
  m_Started.store(true);
  Join();
  // Created once and kept through Stop, so later starts only wake it.
  if (!m_Thread.joinable() && !m_Quit) m_Thread = std::thread(&TsInputIpSocket::ThreadBody, this);
  m_Changed.notify_all();
  WakeThread();
}

// Keeps the socket and the thread for the next Start. Called from a subscriber it cannot wait for
// the batch, whose remaining packets are dropped by the m_Started checks instead.
void TsInputIpSocket::Stop() {
  std::unique_lock<std::mutex> lock(m_Lock);
  Leave();
  m_Started.store(false);
  ParkThread(lock);
}

void TsInputIpSocket::SendIgmpJoin() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_Started.load()) return;
  // Join does nothing while m_Joined is set, so a repeated join has to leave first.
  Leave();
  Join();
}

void TsInputIpSocket::SendIgmpLeave() {
  std::lock_guard<std::mutex> guard(m_Lock);
  Leave();
}

// Warns once per object. The exchange runs only when enabled is true, so a call with false does
// not use up the warning.
void TsInputIpSocket::SetFecEnabled(bool enabled) {
  if (enabled && !m_FecLogged.exchange(true))
    Log().warn("SetFecEnabled(): FEC is not decoded by this input; the setting is ignored");
}

TsInputIpSocket::RtpStatus_t TsInputIpSocket::GetRtpStatus(bool reset) {
  RtpStatus_t status;
  status.counters = m_Rtp.GetCounters(reset);
  return status;
}

// Counters are read one after another, so during reception they may belong to slightly different
// moments.
TsInputIpSocket::Counters_t TsInputIpSocket::GetCounters() const {
  Counters_t c;
  c.datagrams = m_Datagrams.load();
  c.truncated = m_Truncated.load();
  c.unrecognised = m_Unrecognised.load();
  c.poolExhausted = m_PoolExhausted.load();
  c.leftoverBytes = m_Leftover.load();
  c.membershipErrors = m_MembershipErrors.load();
  return c;
}

void TsInputIpSocket::ThreadBody() {
  m_ThreadId.store(std::this_thread::get_id());
  pthread_setname_np(pthread_self(), "Vireo-IpRx");
  std::unique_lock<std::mutex> lock(m_Lock);
  for (;;) {
    m_Changed.wait(lock, [this] { return m_Quit || (m_Started.load() && m_Fd >= 0); });
    if (m_Quit) break;
    // The copy stays usable without the lock: other threads close the socket only when m_Busy is
    // false or the thread has ended, and a subscriber can do so only after the read.
    int fd = m_Fd;
    m_Busy = true;
    // Released so that subscribers can call methods that take this lock.
    lock.unlock();
    ReceiveBatch(fd);
    lock.lock();
    m_Busy = false;
    m_Changed.notify_all();
  }
}

void TsInputIpSocket::ReceiveBatch(int fd) {
  // Done here rather than in Start or ConfigureIp because the RTP state is used on this thread
  // without the lock. Clearing m_StatusSent makes the next datagram report its status again.
  if (m_ResetStream.exchange(false)) {
    m_Rtp.Reset();
    m_StatusSent = false;
  }
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (unsigned int i = 0; i < kBatch; ++i) {
    // Only slots used by an earlier batch need a buffer: after 3 datagrams, 3 slots are refilled
    // and the others keep theirs.
    if (m_Slots[i].GetSize() == 0) m_Slots[i] = m_Pool.GetBuffer();
    bool pooled = m_Slots[i].GetSize() != 0;
    // With the pool empty the datagram is still read, into a scratch area shared by such slots,
    // then counted and dropped below, so the socket queue keeps moving.
    iov[i].iov_base = pooled ? m_Slots[i].GetBegin() : m_Scratch;
    iov[i].iov_len = kBufferSize;
    std::memset(&msgs[i], 0, sizeof msgs[i]);
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  // Set before m_Started is tested: a stopping thread clears m_Started and then looks at m_InRead,
  // so either it sees the flag and signals, or the read is skipped.
  m_InRead.store(true);
  // Blocks for the first datagram only, then takes those already queued, up to kBatch. All of them
  // share the one stamp taken afterwards.
  int n = m_Started.load() ? ::recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE, nullptr) : 0;
  m_InRead.store(false);
  uint64_t stamp = XP::Time::GetTicks27M();
  if (n <= 0) {  // woken (EINTR) or the time-out: datagrams held behind a hole may be due
    ExpireHeld(stamp);
    return;
  }
  m_Datagrams.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    XP::CSlice<unsigned char> buffer;
    buffer = static_cast<XP::CSlice<unsigned char>&&>(m_Slots[i]);  // the slot takes a new one next time
    m_Slots[i] = XP::CSlice<unsigned char>();
    if (!m_Started.load()) continue;  // stopped from a subscriber: drop the rest
    // The datagram was longer than kBufferSize and has lost its end, so it is dropped whole.
    if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
      m_Truncated.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (buffer.GetSize() == 0) {
      m_PoolExhausted.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    Deliver(buffer, msgs[i].msg_len, stamp);
  }
}

void TsInputIpSocket::Deliver(const XP::CSlice<unsigned char>& buffer, unsigned int size, uint64_t stamp) {
  IpPayloadReceive::Payload_t payload;
  if (!IpPayloadReceive::Parse(buffer.GetBegin(), size, payload)) {
    m_Unrecognised.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (payload.leftover) m_Leftover.fetch_add(payload.leftover, std::memory_order_relaxed);
  IpStatus_t status;
  status.packetsPerDatagram = payload.packets;
  status.encapsulation = payload.kind == IpPayloadReceive::PayloadRtp ? EncapsulationRtp : EncapsulationUdp;
  // Reported only on change: datagrams of 7, 7 and 1 packets with the same encapsulation give two
  // reports.
  if (!m_StatusSent || status.packetsPerDatagram != m_LastStatus.packetsPerDatagram ||
      status.encapsulation != m_LastStatus.encapsulation) {
    m_StatusSent = true;
    m_LastStatus = status;
    RaiseIpStatus(status);
  }
  XP::CSlice<unsigned char> ts = buffer.Subslice(payload.offset, payload.packets * TsPacket::SIZE);
  // The stamp is captured, so a held datagram released by this one goes out with this one's time,
  // not that of its own arrival.
  auto emit = [this, stamp](const XP::CSlice<unsigned char>& item) { DeliverItem(item, stamp); };
  if (payload.kind == IpPayloadReceive::PayloadRtp)
    m_Rtp.Put(payload.sequence, payload.ssrc, stamp / kTicksPerMs, ts, emit);
  else
    emit(ts);
}

void TsInputIpSocket::DeliverItem(const XP::CSlice<unsigned char>& item, uint64_t stamp) {
  unsigned int count = item.GetSize() / TsPacket::SIZE;
  // m_Started is tested before each packet, so a Stop from a subscriber takes effect right after
  // the current one.
  for (unsigned int k = 0; k < count && m_Started.load(std::memory_order_relaxed); ++k)
    DeliverPacket(TsPacket(item.Subslice(k * TsPacket::SIZE, TsPacket::SIZE)), stamp);
}

// Put runs only when an RTP datagram arrives; this lets held ones out by time when the read brings
// none.
void TsInputIpSocket::ExpireHeld(uint64_t stamp) {
  m_Rtp.Expire(stamp / kTicksPerMs, [this, stamp](const XP::CSlice<unsigned char>& item) { DeliverItem(item, stamp); });
}

}  // namespace Vireo
