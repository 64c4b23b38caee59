// The loopback relay of the loss benchmarks (see NetRelay.h).
#include "NetRelay.h"
#include "NetLoad.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <queue>
#include <vector>

namespace Bench {

namespace {

uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Non-blocking matters here: Run reads each socket until recvfrom fails, and on a blocking socket
// that last read would hang the relay. The buffer sizes are requests whose result is not checked,
// as the kernel may grant less. Returns -1 if bind fails.
int OpenUdp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa = Loopback(port);
  const int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Held_t {
  double due;
  uint64_t order;
  int direction;
  std::vector<uint8_t> bytes;
  // Inverted on purpose: priority_queue keeps its largest element on top, so the earliest due must
  // compare as largest. Equal due times fall back to order, which keeps arrival order.
  bool operator<(const Held_t& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

NetRelay::NetRelay(uint16_t listenPort, uint16_t targetPort, const Path_t& up, const Path_t& down, uint64_t seed,
                   unsigned int queueLimit, uint32_t targetAddress)
    : m_Server(Loopback(targetPort, targetAddress)), m_Path{up, down}, m_Seed(seed), m_QueueLimit(queueLimit) {
  // Leaving early keeps both sockets at -1, so IsOpen() is false. 0x7F000002 >> 24 is 127 and
  // passes; 0x0A000001 gives 10 and does not.
  if ((targetAddress >> 24) != 127) return;  // loopback only
  m_Listen = OpenUdp(listenPort);
  // The server sees this socket's port as its client, so its replies arrive here, apart from the
  // client's traffic.
  m_Target = OpenUdp(0);
  if (m_Listen >= 0) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&sa), &length);
    m_Port = ntohs(sa.sin_port);
  }
}

NetRelay::~NetRelay() {
  if (m_Listen >= 0) ::close(m_Listen);
  if (m_Target >= 0) ::close(m_Target);
}

// Hashes seed, direction, index and salt without stored state, so a draw doesn't depend on timing
// or on earlier draws. The salt keeps the loss, jitter and reorder draws of one datagram apart.
// The top 53 bits divided by 2^53 give a value in [0, 1), so a loss of 0 never drops and a loss of
// 1 always does.
double NetRelay::Uniform(Direction_e d, uint64_t index, uint64_t salt) const {
  const uint64_t h = Mix(m_Seed ^ Mix((index << 2) ^ (static_cast<uint64_t>(d) << 1) ^ Mix(salt)));
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

bool NetRelay::Drops(Direction_e d, uint64_t index) const { return Uniform(d, index, 1) < m_Path[d].loss; }

double NetRelay::DelayMs(Direction_e d, uint64_t index) const {
  const Path_t& p = m_Path[d];
  double delay = p.delayMs + p.jitterMs * Uniform(d, index, 2);
  // With delayMs 20, jitterMs 5 and a jitter draw of 0.4 the delay is 22 ms, or 42 ms when held
  // back. Without a base delay, 1 ms is added instead.
  if (Uniform(d, index, 3) < p.reorder) delay += p.delayMs > 0 ? p.delayMs : 1.0;
  return delay;
}

void NetRelay::Run(double seconds) {
  std::priority_queue<Held_t> held;
  uint64_t order = 0;
  const double end = seconds > 0 ? NowMs() + seconds * 1000.0 : 0;
  std::vector<uint8_t> buffer(65536);
  pollfd fds[2] = {{m_Listen, POLLIN, 0}, {m_Target, POLLIN, 0}};
  while (!m_Stop.load() && (end == 0 || NowMs() < end)) {
    double wait = 50;
    // The 50 ms cap bounds how long a Stop can go unnoticed when no traffic wakes poll. A
    // remainder below 1 ms truncates to 0, so the loop polls without sleeping rather than send
    // late.
    if (!held.empty()) wait = std::max(0.0, std::min(wait, held.top().due - NowMs()));
    ::poll(fds, 2, static_cast<int>(wait));
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & POLLIN)) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fds[side].fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;
        const Direction_e d = side == 0 ? UP : DOWN;
        if (d == UP && !m_HaveClient) {
          m_Client = from;
          m_HaveClient = true;
        }
        // Skipped before counting, so replies that have no client yet use up no index and do not
        // shift later draws.
        if (d == DOWN && !m_HaveClient) continue;
        Counts_t& c = m_Counts[d];
        const uint64_t index = c.datagrams++;
        c.bytes += static_cast<uint64_t>(n);
        if (Drops(d, index)) {
          ++c.lost;
          Dump(d, 0, buffer.data(), static_cast<size_t>(n));
          // lostAfter is provisional: the next queued datagram resets it, which turns those losses
          // into inside ones. For lost, queued, lost, lost, queued, lost: lost is 4, lostBefore 1,
          // lostAfter 1, LostInside() 2.
          ++(m_Began[d] ? c.lostAfter : c.lostBefore);
          continue;
        }
        // Both directions share this limit, so a backlog one way can overflow the other.
        if (held.size() >= m_QueueLimit) {
          ++c.overflow;
          Dump(d, 1, buffer.data(), static_cast<size_t>(n));
          continue;
        }
        m_Began[d] = true;
        c.lostAfter = 0;
        held.push(Held_t{NowMs() + DelayMs(d, index), order++, d,
                         std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
      }
    }
    const double now = NowMs();
    while (!held.empty() && held.top().due <= now) {
      const Held_t& h = held.top();
      Counts_t& c = m_Counts[h.direction];
      const sockaddr_in& to = h.direction == UP ? m_Server : m_Client;
      const int fd = h.direction == UP ? m_Target : m_Listen;
      if (::sendto(fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) {
        ++c.passed;
        c.passedBytes += h.bytes.size();
      }
      held.pop();
    }
  }
}

// The length goes out low byte first: 1316 is 0x0524, written as 0x24, 0x05. Two bytes suffice for
// any UDP payload.
void NetRelay::Dump(Direction_e d, int cause, const uint8_t* bytes, size_t length) {
  if (!m_DropDump) return;
  const uint8_t head[4] = {static_cast<uint8_t>(d), static_cast<uint8_t>(cause), static_cast<uint8_t>(length),
                           static_cast<uint8_t>(length >> 8)};
  std::fwrite(head, 1, sizeof head, m_DropDump);
  std::fwrite(bytes, 1, length, m_DropDump);
}

uint64_t NetRelay::KernelDrops(Direction_e d) const {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  const int fd = d == UP ? m_Listen : m_Target;
  // The kernel sets length to what it filled in; if that ends before the drop counter, the result
  // is 0, as for a closed socket.
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * 4)
    return 0;
  return info[SK_MEMINFO_DROPS];
}

// Reads the counters without a lock, so call it once Run has returned.
std::string NetRelay::Json() const {
  std::string out = "{";
  const char* names[2] = {"up", "down"};
  for (int d = 0; d < 2; ++d) {
    const Counts_t& c = m_Counts[d];
    out += std::string(d ? ", " : "") + "\"" + names[d] + "\": {\"datagrams\": " + std::to_string(c.datagrams) +
           ", \"bytes\": " + std::to_string(c.bytes) + ", \"passed\": " + std::to_string(c.passed) +
           ", \"passedBytes\": " + std::to_string(c.passedBytes) + ", \"lost\": " + std::to_string(c.lost) +
           ", \"overflow\": " + std::to_string(c.overflow) + ", \"lostBefore\": " + std::to_string(c.lostBefore) +
           ", \"lostInside\": " + std::to_string(c.LostInside()) +
           ", \"kernelDrops\": " + std::to_string(KernelDrops(static_cast<Direction_e>(d))) + "}";
  }
  return out + "}";
}

}  // namespace Bench
