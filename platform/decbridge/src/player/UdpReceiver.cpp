// Multicast reception in batches into the receive ring.
#include "UdpReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <log4cpp/Category.hh>

#include "decbridge/decbridge.h"

namespace DecBridge {

namespace {

const char* const kCategory = "decbridge.receiver";
const unsigned kBatch = 64;
const int kSocketBuffer = 4 << 20;
const size_t kPacket = 188;
// One read every few milliseconds at most, whatever the sender's pace: at 80 Mbit/s a pause
// gathers some 23 datagrams, well within even a default-sized socket buffer.
const int kGatherMs = 3;
// The reader is woken for this many datagrams, or when the oldest has waited this long
// (frame counts and events lag by no more than that).
const size_t kHandOverDatagrams = 256;
const std::chrono::milliseconds kHandOverDelay(15);

}  // namespace

UdpReceiver::UdpReceiver(std::function<DatagramRing*()> ring, std::mutex& producerLock, std::function<void()> notify,
                         Counters& counters)
    : m_Ring(std::move(ring)),
      m_ProducerLock(producerLock),
      m_Notify(std::move(notify)),
      m_Counters(counters),
      m_Socket(-1),
      m_Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Stop(false),
      m_HandOverNow(false) {}

UdpReceiver::~UdpReceiver() {
  Stop();
  if (m_Wake >= 0)
    close(m_Wake);
}

int UdpReceiver::Start(const std::string& address, uint16_t port, const std::string& interfaceAddress) {
  Stop();
  log4cpp::Category& log = log4cpp::Category::getInstance(kCategory);
  in_addr group{}, local{};
  if (inet_pton(AF_INET, address.c_str(), &group) != 1 || port == 0)
    return DB_ERR_INVALID_PARAM;
  if (inet_pton(AF_INET, interfaceAddress.c_str(), &local) != 1) {
    log.error("interface address %s is not an IPv4 address", interfaceAddress.c_str());
    return DB_ERR_RESOURCE;
  }
  if (m_Wake < 0)
    return DB_ERR_RESOURCE;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0)
    return DB_ERR_RESOURCE;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int size = kSocketBuffer;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  bound.sin_addr = group;
  const bool multicast = IN_MULTICAST(ntohl(group.s_addr));
  if (multicast) {
    int off = 0;
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    log.error("bind %s:%u: %s", address.c_str(), port, std::strerror(errno));
    close(s);
    return DB_ERR_RESOURCE;
  }
  if (multicast) {
    ip_mreq join{};
    join.imr_multiaddr = group;
    join.imr_interface = local;
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      log.error("join %s on %s: %s", address.c_str(), interfaceAddress.c_str(), std::strerror(errno));
      close(s);
      return DB_ERR_RESOURCE;
    }
  }
  log.info("receiving %s:%u on %s", address.c_str(), port, interfaceAddress.c_str());
  m_Socket = s;
  m_Stop = false;
  m_Thread = std::thread(&UdpReceiver::Receive, this);
  return DB_SUCCESS;
}

void UdpReceiver::Stop() {
  if (m_Socket < 0)
    return;
  m_Stop = true;
  uint64_t one = 1;
  if (write(m_Wake, &one, sizeof one) < 0) {
  }
  if (m_Thread.joinable())
    m_Thread.join();
  uint64_t drain;
  while (read(m_Wake, &drain, sizeof drain) > 0) {
  }
  Drop(m_Socket);
  m_Socket = -1;
}

void UdpReceiver::Drop(int socket) {
  // Closing leaves the group; the membership is dropped explicitly all the same.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
      IN_MULTICAST(ntohl(bound.sin_addr.s_addr))) {
    ip_mreq leave{};
    leave.imr_multiaddr = bound.sin_addr;
    setsockopt(socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &leave, sizeof leave);
  }
  close(socket);
}

size_t UdpReceiver::Drain() {
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  uint8_t* buffers[kBatch];
  uint32_t lengths[kBatch];
  bool good[kBatch];
  // Where a full ring leaves no slot, datagrams are still read (and dropped).
  static thread_local uint8_t spill[DatagramRing::kSlotBytes];
  size_t committed = 0;
  for (;;) {
    std::lock_guard<std::mutex> guard(m_ProducerLock);
    DatagramRing* ring = m_Ring();
    size_t n = ring ? ring->Writable(buffers, kBatch) : 0;
    const bool spilling = n == 0;
    if (spilling)
      n = 1;
    for (size_t k = 0; k < n; ++k) {
      vectors[k].iov_base = spilling ? spill : buffers[k];
      vectors[k].iov_len = DatagramRing::kSlotBytes;
      std::memset(&messages[k], 0, sizeof messages[k]);
      messages[k].msg_hdr.msg_iov = &vectors[k];
      messages[k].msg_hdr.msg_iovlen = 1;
    }
    int got = recvmmsg(m_Socket, messages, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    if (got <= 0)
      break;
    m_Counters.datagrams += static_cast<uint64_t>(got);
    if (spilling) {
      ++m_Counters.overflows;
      continue;
    }
    for (int k = 0; k < got; ++k) {
      lengths[k] = messages[k].msg_len;
      good[k] = !(messages[k].msg_hdr.msg_flags & MSG_TRUNC) && lengths[k] > 0 && lengths[k] % kPacket == 0;
      if (!good[k])
        ++m_Counters.badDatagrams;
    }
    uint64_t overflows = 0;
    committed += ring->Commit(lengths, good, static_cast<size_t>(got), overflows);
    m_Counters.overflows += overflows;
    // A ring a quarter full is handed over at once, whatever the time.
    if (ring->Readable() >= ring->Slots() / 4)
      m_HandOverNow = true;
    if (static_cast<size_t>(got) < n)
      break;
  }
  return committed;
}

void UdpReceiver::Receive() {
  using Clock = std::chrono::steady_clock;
  size_t waiting = 0;  // datagrams in the ring the reader was not woken for
  Clock::time_point oldest;
  pollfd fds[2] = {{m_Socket, POLLIN, 0}, {m_Wake, POLLIN, 0}};
  pollfd wake = {m_Wake, POLLIN, 0};
  while (!m_Stop.load()) {
    m_HandOverNow = false;
    size_t taken = Drain();
    if (taken > 0 && waiting == 0)
      oldest = Clock::now();
    waiting += taken;
    if (waiting > 0 && (m_HandOverNow || waiting >= kHandOverDatagrams || Clock::now() - oldest >= kHandOverDelay)) {
      m_Notify();
      waiting = 0;
    }
    if (taken > 0) {
      // While datagrams flow, let the next ones gather (the socket's buffer holds far more
      // than a pause's worth) and read them without asking poll; a stop ends the pause.
      if (poll(&wake, 1, kGatherMs) > 0)
        break;
      continue;
    }
    // Nothing came: wait for the socket, until the waiting datagrams are due.
    int timeout = -1;
    if (waiting > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(oldest + kHandOverDelay - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (poll(fds, 2, timeout) < 0 && errno != EINTR)
      break;
  }
  if (waiting > 0)
    m_Notify();
}

}  // namespace DecBridge
