// The simulated primary input's stream: a loopback UDP receiver or a paced file player.
#include "simboard/StreamSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <vector>

namespace SimBoard {

namespace {

// Delivers 188-byte transport packets to a sink from one background thread, taken from a UDP
// socket, a local datagram socket or a file. Start stops the previous source and picks the new one
// by the first word of the spec. Both socket kinds share ReceiveLoop, while a file is scanned for
// its PCR rate and then replayed by PlayLoop at that pace. Both loops watch m_Stop, which Stop
// sets before it joins the thread.
constexpr size_t kBatch = 16;            // datagrams per receive call
constexpr size_t kDatagramSize = 2048;   // room for 7 packets and more
constexpr size_t kPlayChunk = 64;        // packets per file read
// The PCR's 33-bit base counts at 90 kHz and is scaled by 300 to 27 MHz, so the clock starts again
// after about 26.5 hours.
constexpr uint64_t kPcrWrap = (uint64_t(1) << 33) * 300;

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// First and last PCR of the first PID that carries one, with their packet positions.
struct PcrScan {
  int pid = -1;
  uint64_t firstPcr = 0, lastPcr = 0, firstAt = 0, lastAt = 0, unwrapped = 0;
  unsigned count = 0;

  void Add(const uint8_t* p, uint64_t position) {
    // Needs the sync byte, an adaptation field of at least 7 bytes (flags and six PCR bytes) and
    // the PCR flag.
    if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return;
    const int thisPid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid < 0) pid = thisPid;
    if (thisPid != pid) return;
    const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                          (uint64_t(p[9]) << 1) | (p[10] >> 7);
    // Base times 300 plus the 9-bit extension: base 2 and extension 5 give 605 ticks.
    const uint64_t pcr = base * 300 + ((uint64_t(p[10] & 1) << 8) | p[11]);
    if (count == 0) {
      firstPcr = unwrapped = pcr;
      firstAt = position;
    } else {
      const uint64_t previous = unwrapped % kPcrWrap;
      // A value lower than the one before is taken as a wrap: from kPcrWrap - 100 to 200 adds 300
      // ticks.
      unwrapped += pcr >= previous ? pcr - previous : pcr + kPcrWrap - previous;
    }
    lastPcr = unwrapped;
    lastAt = position;
    ++count;
  }
  uint64_t Rate() const {
    // Without two PCRs that advance in both time and position there is no rate, and 0 says so.
    if (count < 2 || lastPcr <= firstPcr || lastAt <= firstAt) return 0;
    const double bits = double(lastAt - firstAt) * StreamSource::kPacketSize * 8;
    // Bits between the first and last PCR over the time between them: 1000 packets are 1504000
    // bits, and over 2700000 ticks (0.1 s) that is 15040000 bit/s.
    return static_cast<uint64_t>(bits * 27000000.0 / double(lastPcr - firstPcr));
  }
};

bool IsLoopbackOrGroup(const in_addr& a) {
  const uint32_t host = ntohl(a.s_addr);
  return (host >> 24) == 127 || IN_MULTICAST(host);
}

}  // namespace

uint64_t StreamSource::RateFromPcr(const uint8_t* packets, size_t count) {
  PcrScan scan;
  for (size_t i = 0; i < count; ++i) scan.Add(packets + i * kPacketSize, i);
  return scan.Rate();
}

bool StreamSource::Start(const std::string& spec, const Sink_t& sink, std::string* error) {
  // The old thread must be gone before m_Sink is replaced, since it calls the sink without a lock.
  // Stop leaves m_Stop true, so it is cleared again before a new thread starts.
  Stop();
  m_Sink = sink;
  m_Stop = false;
  const size_t space = spec.find(' ');
  const std::string kind = spec.substr(0, space);
  const std::string where = space == std::string::npos ? std::string() : spec.substr(space + 1);
  if (kind == "udp") return StartUdp(where, error);
  if (kind == "file") return StartFile(where, error);
  if (kind == "local") return StartLocal(where, error);
  return Fail(error, "unknown stream source \"" + spec + "\"");
}

void StreamSource::Stop() {
  m_Stop = true;
  // Joined before the socket is closed, so the loop never polls a closed or reused descriptor.
  if (m_Thread.joinable()) m_Thread.join();
  if (m_Socket >= 0) ::close(m_Socket);
  m_Socket = -1;
  if (!m_SocketPath.empty()) ::unlink(m_SocketPath.c_str());
  m_SocketPath.clear();
}

bool StreamSource::StartLocal(const std::string& path, std::string* error) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, which leaves a zero byte from the memset to end it.
  if (path.empty() || path.size() >= sizeof address.sun_path) return Fail(error, "bad local socket path " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  m_Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_Socket < 0) return Fail(error, std::string("socket: ") + std::strerror(errno));
  // Asks for 4 MiB so that bursts can wait in the kernel. The result is not checked, since a
  // smaller buffer still works.
  const int buffer = 4 << 20;
  ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::unlink(path.c_str());
  // Bind fails on a path that already exists, hence the unlink just before it.
  if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = "bind " + path + ": " + std::strerror(errno);
    Stop();
    return Fail(error, why);
  }
  // Set only after a successful bind, so Stop unlinks no path that this object did not bind.
  m_SocketPath = path;
  m_Thread = std::thread(&StreamSource::ReceiveLoop, this);
  return true;
}

bool StreamSource::StartUdp(const std::string& where, std::string* error) {
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos) return Fail(error, "udp source needs <address>:<port>: " + where);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  unsigned long port = 0;
  try {
    size_t used = 0;
    port = std::stoul(where.substr(colon + 1), &used);
    // 70000 marks a bad port: trailing text, as in "5000x", and a failed conversion both end in
    // the range check below.
    if (used != where.size() - colon - 1) port = 70000;
  } catch (...) {
    port = 70000;
  }
  if (port > 65535 || inet_pton(AF_INET, where.substr(0, colon).c_str(), &address.sin_addr) != 1)
    return Fail(error, "bad udp source " + where);
  // The board's stream never comes from the host's networks.
  if (!IsLoopbackOrGroup(address.sin_addr))
    return Fail(error, "udp source " + where + " is neither a loopback address nor a multicast group");
  address.sin_port = htons(static_cast<uint16_t>(port));
  m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_Socket < 0) return Fail(error, std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int buffer = 4 << 20;
  ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = std::string("bind ") + where + ": " + std::strerror(errno);
    Stop();
    return Fail(error, why);
  }
  if (IN_MULTICAST(ntohl(address.sin_addr.s_addr))) {
    ip_mreq join;
    join.imr_multiaddr = address.sin_addr;
    // Joins the group on the loopback interface only, in keeping with the address check above.
    join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      const std::string why = std::string("join ") + where + " on loopback: " + std::strerror(errno);
      Stop();
      return Fail(error, why);
    }
  }
  sockaddr_in bound;
  socklen_t length = sizeof bound;
  // Port 0 in the spec lets the system choose, so the real port is read back from the socket.
  if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0) m_Port = ntohs(bound.sin_port);
  m_Thread = std::thread(&StreamSource::ReceiveLoop, this);
  return true;
}

void StreamSource::ReceiveLoop() {
  std::vector<uint8_t> buffers(kBatch * kDatagramSize);
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  while (!m_Stop) {
    pollfd p = {m_Socket, POLLIN, 0};
    // The 100 ms timeout bounds how long Stop waits for a quiet socket.
    if (::poll(&p, 1, 100) <= 0) continue;
    for (size_t i = 0; i < kBatch; ++i) {
      vectors[i] = {&buffers[i * kDatagramSize], kDatagramSize};
      // recvmmsg writes its results into these headers, so they are set up anew for each call.
      std::memset(&messages[i], 0, sizeof messages[i]);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Takes what is already queued, up to 16 datagrams, without waiting. An error gives -1 and the
    // loop below does nothing.
    const int received = ::recvmmsg(m_Socket, messages, kBatch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < received; ++i) {
      const uint8_t* data = &buffers[i * kDatagramSize];
      const size_t size = messages[i].msg_len;
      // Accepts whole packets only: 1316 bytes are 7 packets, while 1320 bytes are dropped. A
      // truncated datagram is dropped as well.
      if (size == 0 || size % kPacketSize != 0 || (messages[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
      size_t packets = size / kPacketSize, whole = 0;
      while (whole < packets && data[whole * kPacketSize] == 0x47) ++whole;
      // One packet without its sync byte discards the whole datagram.
      if (whole == packets) m_Sink(data, packets);
    }
  }
}

bool StreamSource::StartFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot read " + path);
  PcrScan scan;
  std::vector<uint8_t> packet(kPacketSize);
  uint64_t position = 0;
  while (in.read(reinterpret_cast<char*>(packet.data()), kPacketSize)) scan.Add(packet.data(), position++);
  // The file is read through once before the thread starts; a partial packet at its end does not
  // count.
  if (position == 0) return Fail(error, path + " holds no transport packet");
  m_Rate = scan.Rate();
  if (m_Rate == 0) m_Rate = kDefaultRate;
  m_Path = path;
  m_Thread = std::thread(&StreamSource::PlayLoop, this);
  return true;
}

void StreamSource::PlayLoop() {
  using Clock = std::chrono::steady_clock;
  std::ifstream in(m_Path, std::ios::binary);
  std::vector<uint8_t> chunk(kPlayChunk * kPacketSize);
  const Clock::time_point start = Clock::now();
  uint64_t sent = 0;  // packets since start, over every loop of the file
  while (!m_Stop && in) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Worked out from the start time and not from the last pass, so late wake-ups are made up for.
    // At 15040000 bit/s that is 10000 packets a second, or 50 in 5 ms.
    const uint64_t due = static_cast<uint64_t>(seconds * double(m_Rate) / (kPacketSize * 8));
    while (sent < due && !m_Stop) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kPlayChunk, due - sent));
      // Noted before the read, to tell an empty file from a read that merely began at the end.
      const bool fromStart = in.tellg() == std::streampos(0);
      in.read(reinterpret_cast<char*>(chunk.data()), want * kPacketSize);
      size_t got = static_cast<size_t>(in.gcount()) / kPacketSize;
      if (got < want) {  // the end: play it again from the start
        // The short read set the stream's end and fail flags; left set, they would stop the seek
        // and end the outer loop.
        in.clear();
        in.seekg(0);
      }
      size_t first = 0;
      for (size_t i = 0; i < got; ++i) {
        if (chunk[i * kPacketSize] == 0x47) continue;
        // Sends the run before a packet without a sync byte and skips that packet: with index 2 of
        // 5 bad, 0 to 1 go out here and 3 to 4 after the loop.
        if (i > first) m_Sink(&chunk[first * kPacketSize], i - first);
        first = i + 1;
      }
      if (got > first) m_Sink(&chunk[first * kPacketSize], got - first);
      // Skipped packets count too, so the file keeps its pace.
      sent += got;
      // Nothing read from the very start means the file no longer holds a packet; without this the
      // inner loop would spin.
      if (got == 0 && fromStart) return;  // nothing to play at all
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace SimBoard
