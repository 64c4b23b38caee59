// Relay benchmark of the media layer's live path against the peers users relay with.
//
// One driver runs, as separate processes on loopback (in a network namespace of its own when
// it may make one): a paced RTP sender (1316-byte TS payloads of a looped real stream,
// sendmmsg), the relay under test and a sink that checks RTP sequence and TS continuity and
// counts the elementary-stream bytes that arrive. Relays:
//   ours      RTP receive (TsInputIpSocket) -> TsRtTimestamper -> TsNetEncapsulator (RTP) ->
//             an output that schedules each frame on the PreciseScheduler and sends its UDP
//             payload with sendmmsg (the raw "pcap" output injects frame by frame instead);
//   multicat  multicat relaying RTP to RTP;
//   ffmpeg    ffmpeg -c copy from RTP to RTP (rtp_mpegts);
//   iperf3    iperf3 -u -l 1316 on loopback, the physical limit (loss only).
// Per rate and relay: CPU of the relay's process (utime + stime over the sending time) per
// Mbit/s, and the loss of elementary-stream bytes; ratios to ours. Missing peers are skipped
// and named.
//
//   vireo_relay_bench            brief run (one rate, one second): what CTest runs
//   vireo_relay_bench --full     50, 100, 200, 1000 Mbit/s and on up to iperf3's loss-free
//                                rate, 60 s each (--seconds N to change), then the goals
// Internal modes (the driver starts itself): --send, --sink, --relay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sysenv/SysPath.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/TempDir.h"
#include "vireo/NetOutput.h"
#include "vireo/PreciseScheduler.h"
#include "vireo/TsInputIpSocket.h"
#include "vireo/TsNetEncapsulator.h"
#include "vireo/TsRtTimestamper.h"

// Measures how much CPU a relay spends per Mbit/s and how much of the stream it loses. Drive makes
// the stream and picks the rates; RunRelay starts sink, relay and sender in that order and steers
// them through lines on their standard output ("ready", "warm", "sent", "received") and through
// signals: SIGUSR1 zeroes the sink's counts when the measured part begins, SIGTERM ends sink and
// relay. Sender, sink and our relay are this same executable in another mode, so each process has
// its own g_Stop and g_Reset. Send and Sink both count with EsBytes, which makes their totals
// comparable.
extern char** environ;

namespace {

// Seven TS packets of 188 bytes. Load, Chunk and the per-packet loops rely on a payload being a
// whole number of packets.
constexpr unsigned int kTsPayload = 1316;
constexpr unsigned int kRtpHeader = 12;
constexpr unsigned int kBatch = 32;
// The signal handlers do nothing but set these flags; the loops of Send, Sink and Relay poll them
// and do the actual work outside signal context.
std::atomic<bool> g_Stop{false};
std::atomic<bool> g_Reset{false};

void OnSignal(int) { g_Stop.store(true); }
void OnReset(int) { g_Reset.store(true); }

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Returns -1 when the port cannot be bound. With bind false the port is ignored and the kernel
// picks a source port at the first send. The 4 MiB buffers are a request that the kernel may cut
// to its own limit.
int UdpSocket(uint16_t port, bool bind) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int bytes = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  if (bind) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Elementary-stream bytes of a packet: its payload on an ES PID (0x0100 and up, not the PMT's
// 0x1000 or null), less the PES header where one starts. The same measure on both ends.
unsigned int EsBytes(const unsigned char* p) {
  if (p[0] != 0x47) return 0;
  unsigned int pid = ((p[1] & 0x1F) << 8) | p[2];
  if (pid < 0x100 || pid >= 0x1000) return 0;
  // Adaptation field control: 1 is payload alone, 2 an adaptation field alone, 3 both. Bit 0
  // therefore says whether there is a payload at all.
  unsigned int afc = (p[3] >> 4) & 3;
  if (!(afc & 1)) return 0;
  // The length byte p[4] does not count itself, hence the extra 1: with p[4] = 7 the payload
  // starts at 12 and holds 176 bytes.
  unsigned int offset = 4 + ((afc & 2) ? 1u + p[4] : 0u);
  if (offset >= 188) return 0;
  // A PES header is 9 bytes plus the length in its ninth byte. With the payload at 4 and a length
  // of 5 the data starts at 18, which leaves 170 bytes.
  if ((p[1] & 0x40) && offset + 9 <= 188 && p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1)
    offset += 9 + p[offset + 8];
  // A header that reaches past the packet gives 0; the unsigned subtraction would wrap otherwise.
  return offset < 188 ? 188 - offset : 0;
}

// ---- sender ---------------------------------------------------------------------------

// The looped stream: every pass moves PCR, PTS and DTS on by the file's span, and the
// continuity counters run on, so the receivers see one continuous stream.
struct Stream {
  std::vector<unsigned char> ts;
  struct Stamp {
    size_t at;  // byte offset of the field
    int kind;   // 0 PCR, 1 PTS/DTS (5-byte form)
  };
  // Load appends these in file order, and the binary search in Chunk depends on that order.
  std::vector<Stamp> stamps;
  uint64_t span90k = 0;
  // Last continuity counter written per PID. Chunk changes it, so the output depends on the calls
  // made before and chunks have to be asked for in sending order.
  std::map<unsigned int, unsigned int> cc;

  // Reads the whole file and notes where its time stamps lie, so that Chunk can patch them without
  // parsing again. Packets are taken at multiples of 188 from the first byte, so the file has to
  // start on a packet boundary. Returns false when less than one chunk is left.
  bool Load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    ts.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Cuts the tail to whole chunks: 3000 bytes become 2632, which is two chunks.
    ts.resize(ts.size() / kTsPayload * kTsPayload);
    uint64_t first = UINT64_MAX, last = 0;
    for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
      const unsigned char* p = &ts[i];
      unsigned int afc = (p[3] >> 4) & 3;
      unsigned int offset = 4;
      if (afc & 2) {
        // A PCR needs the flags byte and six more bytes in the adaptation field, hence a length of
        // at least 7; 0x10 is the PCR flag. The 33-bit base starts at p[6].
        if (p[4] >= 7 && (p[5] & 0x10)) {
          stamps.push_back({i + 6, 0});
          uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                          (uint64_t(p[9]) << 1) | (p[10] >> 7);
          first = std::min(first, base);
          last = std::max(last, base);
        }
        offset += 1 + p[4];
      }
      if ((p[1] & 0x40) && (afc & 1) && offset + 14 <= 188 && p[offset] == 0 && p[offset + 1] == 0 &&
          p[offset + 2] == 1 && p[offset + 3] >= 0xBD) {
        // The two top bits of this byte announce PTS and DTS. The PTS follows the 9 fixed header
        // bytes, and the DTS lies 5 bytes after it.
        if (p[offset + 7] & 0x80) stamps.push_back({i + offset + 9, 1});
        if (p[offset + 7] & 0x40) stamps.push_back({i + offset + 14, 1});
      }
    }
    // First to last PCR leaves out the step from the last one to the next pass, so 3600 ticks (40
    // ms, one frame at the 25 frames per second Drive asks for) are added. PCRs from 0 to 356400
    // give 360000, or 4 s. Without two different PCRs the span is taken as one second.
    span90k = last > first ? last - first + 3600 : 90000;
    return !ts.empty();
  }

  // The 33 bits lie in groups of 3, 15 and 15, each followed by a marker bit that is masked or
  // shifted out here.
  static uint64_t Get5(const unsigned char* p) {
    return (uint64_t(p[0] & 0x0E) << 29) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] & 0xFE) << 14) |
           (uint64_t(p[3]) << 7) | (p[4] >> 1);
  }
  // The inverse of Get5. It keeps the prefix and marker in the first byte and sets the other two
  // markers itself. For 90000 the last four bytes become 00 05 BF 21.
  static void Put5(unsigned char* p, uint64_t v) {
    p[0] = static_cast<unsigned char>((p[0] & 0xF1) | (((v >> 30) & 7) << 1));
    p[1] = static_cast<unsigned char>(v >> 22);
    p[2] = static_cast<unsigned char>((((v >> 15) & 0x7F) << 1) | 1);
    p[3] = static_cast<unsigned char>(v >> 7);
    p[4] = static_cast<unsigned char>(((v & 0x7F) << 1) | 1);
  }

  // Copies chunk k (1316 bytes) of pass `pass` into out, stamps and counters moved on.
  void Chunk(uint64_t k, unsigned char* out) {
    size_t chunks = ts.size() / kTsPayload;
    // With 10 chunks in the file, k = 23 is chunk 3 of pass 2, so its stamps move on by two spans.
    size_t at = (k % chunks) * kTsPayload;
    uint64_t pass = k / chunks;
    std::memcpy(out, &ts[at], kTsPayload);
    // PCR base, PTS and DTS are 33-bit and wrap, so the shift and the sums below are reduced to 33
    // bits. On the first pass the shift is 0 and the stamps stay as the file has them.
    uint64_t shift = (pass * span90k) & ((uint64_t(1) << 33) - 1);
    if (shift) {
      // Stamps are sorted by offset: find those within this chunk.
      size_t lo = 0, hi = stamps.size();
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (stamps[mid].at < at) lo = mid + 1; else hi = mid;
      }
      for (size_t s = lo; s < stamps.size() && stamps[s].at < at + kTsPayload; ++s) {
        unsigned char* p = out + (stamps[s].at - at);
        if (stamps[s].kind == 1) {
          Put5(p, (Get5(p) + shift) & ((uint64_t(1) << 33) - 1));
        } else {
          uint64_t base = (uint64_t(p[0]) << 25) | (uint64_t(p[1]) << 17) | (uint64_t(p[2]) << 9) |
                          (uint64_t(p[3]) << 1) | (p[4] >> 7);
          // The shift is a whole number of 90 kHz ticks, so the 27 MHz extension after the base
          // needs no change; the low seven bits of p[4] are kept for the same reason.
          base = (base + shift) & ((uint64_t(1) << 33) - 1);
          p[0] = static_cast<unsigned char>(base >> 25);
          p[1] = static_cast<unsigned char>(base >> 17);
          p[2] = static_cast<unsigned char>(base >> 9);
          p[3] = static_cast<unsigned char>(base >> 1);
          p[4] = static_cast<unsigned char>((p[4] & 0x7F) | ((base & 1) << 7));
        }
      }
    }
    for (unsigned int i = 0; i < kTsPayload; i += 188) {
      unsigned char* p = out + i;
      unsigned int pid = ((p[1] & 0x1F) << 8) | p[2];
      // Null packets have no meaningful counter, and the sink skips them too.
      if (pid == 0x1FFF) continue;
      unsigned int& c = cc[pid];
      // The counter moves on for packets with payload; one without payload repeats the last value.
      // The file's own counters are overwritten from the first pass on, so the seam between passes
      // shows no jump.
      if (p[3] & 0x10) c = (c + 1) & 0x0F;
      p[3] = static_cast<unsigned char>((p[3] & 0xF0) | c);
    }
  }
};

// Sends warmup seconds, prints "warm", then seconds more, and prints what that part carried.
int Send(uint16_t port, double mbps, double warmup, double seconds, const std::string& file) {
  Stream stream;
  if (!stream.Load(file)) return 2;
  int fd = UdpSocket(0, false);
  sockaddr_in to = Loopback(port);
  // One slot per datagram of a batch. The iovecs below point into this vector, so it must not be
  // resized after they are set.
  std::vector<unsigned char> buffers(kBatch * (kRtpHeader + kTsPayload));
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (unsigned int i = 0; i < kBatch; ++i) {
    iov[i].iov_base = &buffers[i * (kRtpHeader + kTsPayload)];
    iov[i].iov_len = kRtpHeader + kTsPayload;
    std::memset(&msgs[i], 0, sizeof msgs[i]);
    msgs[i].msg_hdr.msg_name = &to;
    msgs[i].msg_hdr.msg_namelen = sizeof to;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  // At 50 Mbit/s this is 210,560 ns, so a one-second warm-up is 4749 datagrams.
  double interval = kTsPayload * 8.0 / (mbps * 1e6) * 1e9;  // ns per datagram
  uint64_t warm = static_cast<uint64_t>(warmup * 1e9 / interval);
  uint64_t total = warm + static_cast<uint64_t>(seconds * 1e9 / interval);
  uint64_t start = NowNs(), sent = 0, esBytes = 0;
  // Without a warm-up the line is due at once, since RunRelay waits for it before it starts to
  // measure.
  bool warmed = warm == 0;
  if (warmed) {
    std::printf("warm\n");
    std::fflush(stdout);
  }
  uint16_t sequence = 0;
  // Ends at its time even when it cannot reach the rate; the counts say what it did send.
  uint64_t deadline = start + static_cast<uint64_t>((warmup + seconds) * 1e9) + 500000000ull;
  while (sent < total && !g_Stop.load() && NowNs() < deadline) {
    // Number of datagrams that should have left by now; the 1 makes the first one due at time
    // zero. After 1 ms at 50 Mbit/s it is 4 + 1 = 5. A sender that fell behind catches up in
    // batches.
    uint64_t due = static_cast<uint64_t>((NowNs() - start) / interval) + 1;
    if (due > total) due = total;
    if (due <= sent) {
      uint64_t next = start + static_cast<uint64_t>((sent + 1) * interval);
      uint64_t now = NowNs();
      // Longer waits sleep until 20 microseconds before the target, because nanosleep may wake
      // late; shorter ones spin through the loop.
      if (next > now + 50000) {
        timespec pause{0, static_cast<long>(next - now - 20000)};
        nanosleep(&pause, nullptr);
      }
      continue;
    }
    // The measured part starts here, so the byte count restarts. The flush matters because
    // standard output is a pipe, and an unflushed line would reach RunRelay far too late.
    if (!warmed && sent >= warm) {
      warmed = true;
      esBytes = 0;
      std::printf("warm\n");
      std::fflush(stdout);
    }
    unsigned int n = static_cast<unsigned int>(std::min<uint64_t>(due - sent, kBatch));
    // Ends a batch exactly at the boundary, so that none mixes warm-up and measured datagrams:
    // with warm = 4749 and 4740 sent, a batch of 20 is cut to 9.
    if (!warmed) n = static_cast<unsigned int>(std::min<uint64_t>(n, warm - sent));
    for (unsigned int i = 0; i < n; ++i) {
      unsigned char* b = &buffers[i * (kRtpHeader + kTsPayload)];
      // RTP version 2 without padding, extension or contributing sources, then payload type 33,
      // MPEG-2 transport stream.
      b[0] = 0x80;
      b[1] = 33;
      b[2] = static_cast<unsigned char>(sequence >> 8);
      b[3] = static_cast<unsigned char>(sequence);
      ++sequence;
      uint32_t stamp = static_cast<uint32_t>((NowNs() - start) / 11111);  // 90 kHz
      b[4] = static_cast<unsigned char>(stamp >> 24);
      b[5] = static_cast<unsigned char>(stamp >> 16);
      b[6] = static_cast<unsigned char>(stamp >> 8);
      b[7] = static_cast<unsigned char>(stamp);
      // A constant SSRC, so that receivers see one source throughout.
      std::memset(b + 8, 0x5A, 4);
      stream.Chunk(sent + i, b + kRtpHeader);
      for (unsigned int k = 0; k < kTsPayload; k += 188) esBytes += EsBytes(b + kRtpHeader + k);
    }
    int done = ::sendmmsg(fd, msgs, n, 0);
    if (done > 0) sent += static_cast<uint64_t>(done);
  }
  std::printf("sent %llu %llu\n", static_cast<unsigned long long>(sent - warm), static_cast<unsigned long long>(esBytes));
  return 0;
}

// ---- sink -----------------------------------------------------------------------------

int Sink(uint16_t port) {
  // Binding comes before "ready": RunRelay starts the relay after that line, so nothing is sent to
  // a port that is not open yet.
  int fd = UdpSocket(port, true);
  if (fd < 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  // 2048 bytes per slot leave room for the 1328 of a full RTP datagram.
  std::vector<unsigned char> buffers(kBatch * 2048);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  uint64_t datagrams = 0, esBytes = 0, rtpGaps = 0, ccErrors = 0;
  bool haveSeq = false;
  uint16_t nextSeq = 0;
  std::map<unsigned int, int> cc;
  while (!g_Stop.load()) {
    // Only the counts are cleared. The expected sequence number and the continuity counters stay,
    // so a break right at the boundary is still noticed.
    if (g_Reset.exchange(false)) datagrams = esBytes = rtpGaps = ccErrors = 0;  // the measured part starts
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop look at its flags even when nothing arrives. A poll interrupted by
    // a signal returns -1 and goes the same way.
    if (::poll(&p, 1, 100) <= 0) continue;
    for (unsigned int i = 0; i < kBatch; ++i) {
      iov[i].iov_base = &buffers[i * 2048];
      iov[i].iov_len = 2048;
      std::memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) {
      const unsigned char* d = &buffers[i * 2048];
      unsigned int size = msgs[i].msg_len;
      ++datagrams;
      unsigned int offset = 0;
      // The top two bits tell RTP from bare TS: RTP has version 2 there, while the sync byte 0x47
      // gives 1. Bare TS is therefore parsed from offset 0.
      if (size >= kRtpHeader && (d[0] >> 6) == 2) {
        uint16_t seq = static_cast<uint16_t>((d[2] << 8) | d[3]);
        // Counts breaks, not lost datagrams: a jump from 10 to 15 adds one. The 16-bit expected
        // number wraps from 65535 to 0 without a false gap.
        if (haveSeq && seq != nextSeq) ++rtpGaps;
        haveSeq = true;
        nextSeq = static_cast<uint16_t>(seq + 1);
        offset = kRtpHeader + 4u * (d[0] & 0x0F);
      }
      for (unsigned int k = offset; k + 188 <= size; k += 188) {
        const unsigned char* t = d + k;
        if (t[0] != 0x47) continue;
        esBytes += EsBytes(t);
        unsigned int pid = ((t[1] & 0x1F) << 8) | t[2];
        // Packets without payload do not advance the counter, so checking them would report errors
        // in a correct stream.
        if (pid == 0x1FFF || !(t[3] & 0x10)) continue;
        int c = t[3] & 0x0F;
        auto it = cc.find(pid);
        if (it != cc.end() && c != ((it->second + 1) & 0x0F)) ++ccErrors;
        cc[pid] = c;
      }
    }
  }
  // RunRelay reads this line with a matching format, so the order of the four numbers must stay
  // the same in both places. The loss is computed from the second.
  std::printf("received %llu %llu %llu %llu\n", static_cast<unsigned long long>(datagrams),
              static_cast<unsigned long long>(esBytes), static_cast<unsigned long long>(rtpGaps),
              static_cast<unsigned long long>(ccErrors));
  return 0;
}

// ---- our relay ------------------------------------------------------------------------

// The benchmark output: frames scheduled on the precise scheduler; their UDP payloads
// (RTP and TS) leave in sendmmsg batches.
class RelayOutput : public Vireo::NetOutput {
 public:
  // The message headers point at members of this object for its whole life, so it must stay where
  // it is; a copy would still refer to the original's address and iovecs.
  explicit RelayOutput(uint16_t port) : m_Fd(UdpSocket(0, false)), m_To(Loopback(port)) {
    for (unsigned int i = 0; i < kBatch; ++i) {
      std::memset(&m_Msgs[i], 0, sizeof m_Msgs[i]);
      m_Msgs[i].msg_hdr.msg_name = &m_To;
      m_Msgs[i].msg_hdr.msg_namelen = sizeof m_To;
      m_Msgs[i].msg_hdr.msg_iov = &m_Iov[i];
      m_Msgs[i].msg_hdr.msg_iovlen = 1;
    }
  }
  void SendFrame(const Vireo::EthFrame& frame) override {
    XP::CSlice<unsigned char> data = frame.GetData();
    Vireo::PreciseScheduler& scheduler = Vireo::PreciseScheduler::GetInstance();
    // The event runs after this call, when the frame reference may no longer be valid, so the
    // lambda holds its own slice.
    scheduler.ScheduleEvent([this, data](uint64_t&) { Queue(data); }, frame.GetTimestamp());
  }

 private:
  void Queue(const XP::CSlice<unsigned char>& frame) {
    // Ethernet, IPv4 and UDP headers, 42 bytes. The socket adds its own, so just the UDP payload
    // is passed on: a frame of 1370 bytes sends 1328.
    constexpr unsigned int headers = 14 + 20 + 8;
    // Also keeps the unsigned subtraction below from wrapping on a short frame.
    if (frame.GetSize() <= headers) return;
    // The iovec holds a bare pointer into the frame, so the slice is kept until Flush has sent it.
    m_Held[m_Count] = frame;
    m_Iov[m_Count].iov_base = const_cast<unsigned char*>(frame.GetBegin()) + headers;
    m_Iov[m_Count].iov_len = frame.GetSize() - headers;
    // A full batch goes out at once. A partial one goes when the scheduler has nothing queued, so
    // the last frames do not wait for later ones to fill the batch.
    if (++m_Count == kBatch || Vireo::PreciseScheduler::GetInstance().GetQueuedCount() == 0) Flush();
  }
  void Flush() {
    unsigned int sent = 0;
    while (sent < m_Count) {
      int n = ::sendmmsg(m_Fd, m_Msgs + sent, m_Count - sent, 0);
      // On an error the rest of the batch is dropped instead of retried, and shows up at the sink
      // as loss.
      if (n <= 0) break;
      sent += static_cast<unsigned int>(n);
    }
    for (unsigned int i = 0; i < m_Count; ++i) m_Held[i] = XP::CSlice<unsigned char>();
    m_Count = 0;
  }

  int m_Fd;
  sockaddr_in m_To;
  mmsghdr m_Msgs[kBatch];
  iovec m_Iov[kBatch];
  XP::CSlice<unsigned char> m_Held[kBatch];
  unsigned int m_Count = 0;
};

// Builds the chain from its end to its start, so each stage has its receiver before input.Start()
// lets packets in. The subscriptions hold plain pointers to these locals, which is why input is
// stopped before the function returns. Returns 2 when the input cannot be configured.
int Relay(uint16_t in, uint16_t out) {
  SysEnv::SetSimulated(true);  // eth0 is loopback
  ::unsetenv("KESTREL_SIM_NET");
  RelayOutput output(out);
  Vireo::TsNetEncapsulator encapsulator;
  Vireo::TsRtTimestamper timestamper;
  Vireo::TsInputIpSocket input;
  Vireo::EncapConfig_t config;
  config.sourceIp = XP::CIpAddress("127.0.0.1");
  config.destinationIp = XP::CIpAddress("127.0.0.1");
  config.destinationPort = out;
  config.encapsulation = Vireo::IpEncapsulationRtp;
  config.ssrc = 0x4B455354;
  config.useLastTimestamp = true;
  encapsulator.ConfigureEncapsulator(config);
  // Seven packets fill a datagram of 1316 bytes, the size the sender uses.
  encapsulator.SetTpPerPacket(7);
  encapsulator.Subscribe(XP::INTERNAL::GetFunctorFactory(&RelayOutput::SendFrame).Bind<&RelayOutput::SendFrame>(&output));
  timestamper.Subscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsNetEncapsulator::AddPacket)
                            .Bind<&Vireo::TsNetEncapsulator::AddPacket>(&encapsulator));
  input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsRtTimestamper::PutPacket)
                      .Bind<&Vireo::TsRtTimestamper::PutPacket>(&timestamper));
  Vireo::IpPayloadReceive::IpConfig_t rx;
  rx.nic = "eth0";
  rx.destinationIp = XP::CIpAddress("127.0.0.1");
  rx.destinationPort = in;
  if (!input.ConfigureIp(rx)) return 2;
  input.Start();
  while (!g_Stop.load()) {
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  input.Stop();
  Vireo::TsInputIpSocket::Counters_t c = input.GetCounters();
  Vireo::RtpCorrector::RtpCounters_t rtp = input.GetRtpStatus(false).counters;
  // Goes to standard error, which Spawn sends to /dev/null by default, so these counters are seen
  // when --relay is started by hand.
  std::fprintf(stderr, "relay: %llu datagrams, %llu truncated, %llu unrecognised, %llu without a buffer; RTP lost %u, "
               "duplicate %u, out of order %u, discontinuity %u; %llu frames, %llu packets without a frame buffer; "
               "%llu scheduler overflows\n",
               static_cast<unsigned long long>(c.datagrams), static_cast<unsigned long long>(c.truncated),
               static_cast<unsigned long long>(c.unrecognised), static_cast<unsigned long long>(c.poolExhausted),
               rtp.lost, rtp.duplicate, rtp.outOfOrder, rtp.discontinuity,
               static_cast<unsigned long long>(encapsulator.GetFrameCount()),
               static_cast<unsigned long long>(encapsulator.GetDroppedPackets()),
               static_cast<unsigned long long>(Vireo::PreciseScheduler::GetInstance().GetOverflowCount()));
  return 0;
}

// ---- driver ---------------------------------------------------------------------------

std::string Self() {
  // readlink does not terminate the text, so the string is built from the returned length.
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

// Starts a program with its standard output on a pipe whose read end the caller must close. Both
// pipe ends are close-on-exec, so later children do not inherit them and hold the pipe open; the
// copy made by dup2 loses that flag. The parent closes its write end too, so a reader sees end of
// file once the child is gone, or straight away when the start failed and pid is -1.
Child Spawn(const std::vector<std::string>& argv, bool quiet = true) {
  Child c;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

// Reads byte by byte so that whatever follows the newline stays in the pipe for the next call. On
// timeout or end of file it returns what it has, perhaps nothing, so callers have to check the
// text.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  char ch;
  uint64_t deadline = NowNs() + static_cast<uint64_t>(timeoutMs) * 1000000ull;
  while (NowNs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  return line;
}

void StopChild(Child& c) {
  // The check matters: kill with a pid of -1 would signal every process the user may signal.
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    int status;
    ::waitpid(c.pid, &status, 0);
  }
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or parentheses, so the
  // fields are split after the last one. A process that is gone has no file, which gives 0.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  // Fields 14 and 15 of the file (utime, stime) are 11 and 12 after the name.
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Result {
  bool ran = false;
  double cpuPerMbps = 0;  // CPU share (1 = one core) per Mbit/s
  double loss = 0;        // share of elementary-stream bytes lost
};

// Runs one relay at one rate. The result keeps ran = false when the sink does not come up or
// either report cannot be read. A relay that passes nothing on still counts as run, with a loss of
// 1.
Result RunRelay(const std::string& name, double mbps, double warmup, double seconds, const std::string& file) {
  Result r;
  uint16_t in = SysEnv::Testing::FreeUdpPort(), out = SysEnv::Testing::FreeUdpPort();
  std::string self = Self();
  Child sink = Spawn({self, "--sink", std::to_string(out)});
  if (ReadLine(sink.out, 3000) != "ready") {
    StopChild(sink);
    return r;
  }
  Child relay;
  std::string inUrl = "rtp://127.0.0.1:" + std::to_string(in), outUrl = "rtp://127.0.0.1:" + std::to_string(out);
  // For multicat the address with @ is the receiving side. ffmpeg's pkt_size of 1328 is the RTP
  // header plus 1316 bytes, so its datagrams are as large as ours.
  if (name == "ours")
    relay = Spawn({self, "--relay", std::to_string(in), std::to_string(out)});
  else if (name == "multicat")
    relay = Spawn({"multicat", "@127.0.0.1:" + std::to_string(in), "127.0.0.1:" + std::to_string(out)});
  else if (name == "ffmpeg")
    relay = Spawn({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-probesize", "2000000", "-i",
                   inUrl + "?buffer_size=4194304&fifo_size=1000000&overrun_nonfatal=1", "-map", "0", "-c", "copy",
                   "-f", "rtp_mpegts", outUrl + "?pkt_size=1328"});
  // The relays give no sign of being ready, so they get a fixed time to open their ports.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A warm-up (ffmpeg probes the stream first), then the measured part.
  Child sender = Spawn({self, "--send", std::to_string(in), std::to_string(mbps), std::to_string(warmup),
                        std::to_string(seconds), file});
  // Returns at "warm". Resetting the sink and taking the first CPU reading right after it keeps
  // start-up and probing out of the figures.
  ReadLine(sender.out, static_cast<int>(warmup * 1000) + 10000);
  ::kill(sink.pid, SIGUSR1);
  double cpu0 = CpuSeconds(relay.pid);
  uint64_t t0 = NowNs();
  std::string sent = ReadLine(sender.out, static_cast<int>(seconds * 1000) + 10000);
  int status;
  ::waitpid(sender.pid, &status, 0);
  // Has to be read before StopChild reaps the relay, since its /proc entry goes away then.
  double cpu1 = CpuSeconds(relay.pid);
  double wall = (NowNs() - t0) / 1e9;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drain
  // The relay ends before the sink, so nothing more is on its way when the sink prints its totals.
  StopChild(relay);
  ::kill(sink.pid, SIGTERM);
  std::string received = ReadLine(sink.out, 3000);
  ::waitpid(sink.pid, &status, 0);
  unsigned long long datagrams = 0, sentEs = 0, gotEs = 0, rx = 0, gaps = 0, cc = 0;
  if (std::sscanf(sent.c_str(), "sent %llu %llu", &datagrams, &sentEs) != 2 ||
      std::sscanf(received.c_str(), "received %llu %llu %llu %llu", &rx, &gotEs, &gaps, &cc) != 4 || sentEs == 0)
    return r;
  r.ran = true;
  // Warm-up data still inside the relay at the reset can make the sink count more than was sent;
  // that is taken as no loss.
  r.loss = sentEs > gotEs ? static_cast<double>(sentEs - gotEs) / static_cast<double>(sentEs) : 0.0;
  // Per Mbit/s the sender really reached (at the top rates it may fall short).
  double reached = std::min(mbps, datagrams * kTsPayload * 8.0 / seconds / 1e6);
  // CPU seconds per second of wall time, divided by the rate: 0.05 s of CPU in 1 s at 50 Mbit/s
  // gives 0.001.
  r.cpuPerMbps = reached > 0 ? (cpu1 - cpu0) / wall / reached : 0;
  ::close(sink.out);
  ::close(relay.out);
  ::close(sender.out);
  return r;
}

Result RunIperf(double mbps, double seconds) {
  Result r;
  uint16_t port = SysEnv::Testing::FreeUdpPort();
  // With -1 the server exits after one client, which is what lets the waitpid for it return.
  Child server = Spawn({"iperf3", "-s", "-1", "-p", std::to_string(port)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu0 = CpuSeconds(server.pid);
  Child client = Spawn({"iperf3", "-u", "-l", "1316", "-b", std::to_string(static_cast<long long>(mbps * 1e6)), "-t",
                        std::to_string(std::max(1, static_cast<int>(seconds))), "-c", "127.0.0.1", "-p",
                        std::to_string(port), "-J"});
  std::string json;
  char buffer[4096];
  // Reads to end of file before waiting: a client blocked on a full pipe would not exit.
  ssize_t n;
  while ((n = ::read(client.out, buffer, sizeof buffer)) > 0) json.append(buffer, static_cast<size_t>(n));
  int status;
  ::waitpid(client.pid, &status, 0);
  // Read while the server has not been waited for; even if it has already exited, its times stay
  // in /proc until then.
  double cpu1 = CpuSeconds(server.pid);
  ::waitpid(server.pid, &status, 0);
  // Without a loss figure in the report, from a failed run for instance, the search ends at npos
  // and the result stays "did not run".
  size_t at = json.find("\"lost_percent\"", json.find("\"sum\""));
  if (at == std::string::npos) return r;
  r.ran = true;
  r.loss = std::atof(json.c_str() + json.find(':', at) + 1) / 100.0;
  r.cpuPerMbps = (cpu1 - cpu0) / seconds / mbps;
  ::close(server.out);
  ::close(client.out);
  return r;
}

// Returns 0 on both of its paths: a missed goal is printed and does not become a failing exit
// code.
int Drive(bool full, double seconds) {
  SysEnv::Testing::TempDir dir("vireo-relay-bench-");
  std::string file = dir / "stream.ts";
  if (!SysEnv::Testing::HaveProgram("ffmpeg")) {
    std::printf("vireo_relay_bench: ffmpeg missing: no stream to send; skipped\n");
    return 0;
  }
  // A real stream to loop: H.264 video and AAC audio, so that ffmpeg can remux it.
  SysEnv::Testing::RunCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4",
                               "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", "-c:a", "aac", "-f", "mpegts",
                               "-y", file});
  std::vector<std::string> relays = {"ours"};
  std::vector<std::string> missing;
  for (const char* peer : {"multicat", "ffmpeg"}) (SysEnv::Testing::HaveProgram(peer) ? relays : missing).push_back(peer);
  bool iperf = SysEnv::Testing::HaveProgram("iperf3");
  if (!iperf) missing.push_back("iperf3");
  for (const std::string& m : missing) std::printf("skipped: %s is not installed\n", m.c_str());

  std::vector<double> rates = full ? std::vector<double>{50, 100, 200, 1000} : std::vector<double>{50};
  if (full && iperf) {
    // On beyond 1 Gbit/s while iperf3 stays loss-free: its highest loss-free rate is the ceiling.
    for (double r = 2000; r <= 16000; r *= 2) {
      Result probe = RunIperf(r, 5);
      std::printf("iperf3 probe %.0f Mbit/s: loss %.5f%%\n", r, probe.loss * 100);
      // The rate is added before the check, so the relays are also measured at the first rate
      // where iperf3 loses data.
      rates.push_back(r);
      if (!probe.ran || probe.loss > 1e-5) break;
    }
  }
  // A share, not a percentage: 0.001%, or one byte in 100,000. The probe loop above uses the same
  // limit.
  const double lossFree = 1e-5;
  std::map<std::string, double> highestLossFree;
  std::printf("\n%10s %10s %16s %12s %14s %12s\n", "Mbit/s", "relay", "CPU/(Mbit/s)", "loss", "CPU vs ours", "loss-free");
  bool cpuGoalMet = true, cpuGoalTried = false;
  for (double rate : rates) {
    std::map<std::string, Result> row;
    // The relays run one after another, so they do not compete for the processor.
    for (const std::string& relay : relays) row[relay] = RunRelay(relay, rate, full ? 3 : 1, seconds, file);
    if (iperf) row["iperf3"] = RunIperf(rate, seconds);
    const Result& ours = row["ours"];
    for (const auto& entry : row) {
      const Result& r = entry.second;
      if (!r.ran) {
        std::printf("%10.0f %10s %16s\n", rate, entry.first.c_str(), "did not run");
        continue;
      }
      // Above 1 means the peer spends more CPU than ours. It is 0 when ours gave no usable figure.
      double ratio = ours.ran && ours.cpuPerMbps > 0 ? r.cpuPerMbps / ours.cpuPerMbps : 0;
      std::printf("%10.0f %10s %15.3f%% %11.5f%% %13.2fx %12s\n", rate, entry.first.c_str(), r.cpuPerMbps * 100,
                  r.loss * 100, ratio, r.loss <= lossFree ? "yes" : "no");
      if (r.loss <= lossFree) highestLossFree[entry.first] = std::max(highestLossFree[entry.first], rate);
    }
    // CPU is compared just where both are loss-free, since a relay that drops data also does less
    // work.
    if (row.count("ffmpeg") && row["ffmpeg"].ran && ours.ran && ours.loss <= lossFree && row["ffmpeg"].loss <= lossFree) {
      cpuGoalTried = true;
      // One rate over the limit fails the goal: 0.0010 against ffmpeg's 0.0018 is above 0.0009.
      if (ours.cpuPerMbps > 0.5 * row["ffmpeg"].cpuPerMbps) cpuGoalMet = false;
    }
  }
  std::printf("\nhighest loss-free rate:");
  for (const auto& e : highestLossFree) std::printf("  %s %.0f Mbit/s", e.first.c_str(), e.second);
  std::printf("\n");
  if (full) {
    std::printf("goal, CPU per Mbit/s <= 0.5x ffmpeg's where both are loss-free: %s\n",
                !cpuGoalTried ? "not measured" : (cpuGoalMet ? "met" : "NOT met"));
    if (highestLossFree.count("multicat"))
      std::printf("goal, our highest loss-free rate >= 0.8x multicat's: %s (%.0f vs %.0f Mbit/s)\n",
                  highestLossFree["ours"] >= 0.8 * highestLossFree["multicat"] ? "met" : "NOT met",
                  highestLossFree["ours"], highestLossFree["multicat"]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // No SA_RESTART flag is set, so a signal cuts poll and nanosleep short and the loops see their
  // flag soon. The SIGUSR1 handler must be in place before Sink prints "ready", because the
  // default action would end the process.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  struct sigaction reset {};
  reset.sa_handler = OnReset;
  ::sigaction(SIGUSR1, &reset, nullptr);
  std::string mode = argc > 1 ? argv[1] : "";
  // The argument counts and their order match the command lines that RunRelay builds.
  if (mode == "--send" && argc == 7)
    return Send(static_cast<uint16_t>(std::atoi(argv[2])), std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                argv[6]);
  if (mode == "--sink" && argc == 3) return Sink(static_cast<uint16_t>(std::atoi(argv[2])));
  if (mode == "--relay" && argc == 4) return Relay(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])));
  bool full = false;
  double seconds = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--full") {
      full = true;
      // Overwrites an earlier value, so --seconds takes effect when it comes after --full.
      seconds = 60;
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a.rfind("--benchmark", 0) == 0) {
      // CTest's brief-run flag of the other benchmarks: ignored here.
    }
  }
  // A namespace of its own keeps the ports and the traffic away from everything else.
  std::string why;
  // Done after the internal modes have branched off: the driver enters the namespace once and its
  // children inherit it, so they all share one loopback.
  if (!SysEnv::Testing::EnterFreshNetNamespace(&why))
    std::printf("no network namespace (%s): running on the host's loopback\n", why.c_str());
  return Drive(full, seconds);
}
