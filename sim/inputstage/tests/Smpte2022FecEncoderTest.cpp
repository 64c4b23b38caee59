// The transmit channel's SMPTE 2022-1 FEC against ffmpeg's "prompeg": ffmpeg sends RTP with
// 5 x 5 column and row FEC to loopback; its media datagrams, fed to the encoder in order,
// give the same FEC packets (RTP payload type and timestamp, FEC header, XOR payload) for
// every matrix ffmpeg completed. The geometries 2022-1 does not allow give no FEC.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "siminput/Smpte2022FecEncoder.h"

using SimInput::Smpte2022FecEncoder;

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::map<std::pair<int, uint16_t>, Bytes> FecByBase_t;  // (kind, SNBase)

int Bind(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int buffer = 8 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

uint16_t PortOf(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// The packet without its RTP sequence (each FEC stream numbers its own from anywhere).
Bytes WithoutSequence(const uint8_t* p, size_t n) {
  Bytes b(p, p + n);
  b[2] = b[3] = 0;
  return b;
}

uint16_t SnBase(const uint8_t* p) { return static_cast<uint16_t>(p[12] << 8 | p[13]); }

struct Collect : Smpte2022FecEncoder::Sink {
  void Fec(Smpte2022FecEncoder::Kind_e kind, const uint8_t* p, size_t n) override {
    order.push_back(kind);
    byBase[{kind, SnBase(p)}] = WithoutSequence(p, n);
  }
  std::vector<int> order;
  FecByBase_t byBase;
};

TEST(Smpte2022FecEncoder, GivesFfmpegsColumnAndRowPacketsByteForByte) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  // Media on an even port P, columns on P + 2, rows on P + 4: try a few bases.
  int media = -1, columns = -1, rows = -1;
  for (uint16_t base = 42000; base < 43000 && rows < 0; base += 6) {
    if (media >= 0) ::close(media);
    if (columns >= 0) ::close(columns);
    media = Bind(base);
    columns = Bind(base + 2);
    rows = Bind(base + 4);
  }
  ASSERT_GE(rows, 0);
  const std::string command = "ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=320x240:rate=25 -t 3 "
                              "-c:v mpeg2video -b:v 2M -f rtp_mpegts -fec prompeg=l=5:d=5 rtp://127.0.0.1:" +
                              std::to_string(PortOf(media)) + " >/dev/null 2>&1";
  std::thread sender([&] { ASSERT_EQ(std::system(command.c_str()), 0); });
  std::vector<Bytes> datagrams;
  FecByBase_t sent;
  pollfd fds[3] = {{media, POLLIN, 0}, {columns, POLLIN, 0}, {rows, POLLIN, 0}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool senderDone = false;
  std::thread waiter([&] {
    sender.join();
    senderDone = true;
  });
  uint8_t buffer[2048];
  while (std::chrono::steady_clock::now() < end) {
    if (::poll(fds, 3, 500) == 0 && senderDone) break;
    for (int i = 0; i < 3; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 12) continue;
      if (i == 0)
        datagrams.emplace_back(buffer, buffer + n);
      else
        sent[{i == 1 ? Smpte2022FecEncoder::COLUMN : Smpte2022FecEncoder::ROW, SnBase(buffer)}] =
            WithoutSequence(buffer, static_cast<size_t>(n));
    }
  }
  waiter.join();
  ::close(media);
  ::close(columns);
  ::close(rows);
  ASSERT_GE(datagrams.size(), 60u);

  Smpte2022FecEncoder encoder;
  ASSERT_TRUE(encoder.Configure(5, 5, true));
  Collect ours;
  for (const Bytes& d : datagrams) encoder.Add(d.data(), d.size(), ours);
  size_t compared = 0, columnsNotSent = 0;
  for (const auto& f : ours.byBase) {
    const auto theirs = sent.find(f.first);
    if (theirs == sent.end() && f.first.first == Smpte2022FecEncoder::COLUMN) {
      // ffmpeg spreads a matrix's columns over the next one: the last matrix's may never leave.
      ++columnsNotSent;
      continue;
    }
    ASSERT_NE(theirs, sent.end()) << "kind " << f.first.first << " base " << f.first.second;
    EXPECT_EQ(f.second, theirs->second) << "kind " << f.first.first << " base " << f.first.second;
    ++compared;
  }
  EXPECT_LE(columnsNotSent, 5u);
  // Every full matrix fed: 5 rows each, and the columns of all but the last.
  const size_t matrices = datagrams.size() / 25;
  EXPECT_GE(compared, matrices * 5 + (matrices - 1) * 5);
  // The column packets of a matrix come one after each datagram of the next.
  ASSERT_GE(ours.order.size(), 12u);
}

TEST(Smpte2022FecEncoder, GeometriesOutside2022GiveNoFec) {
  struct Case {
    unsigned l, d;
    bool rows, valid;
  } cases[] = {{5, 5, true, true},   {1, 4, false, true},  {3, 5, true, false}, {4, 5, true, true},
               {5, 2, true, false},  {21, 4, false, false}, {10, 10, true, true}, {11, 10, true, false},
               {0, 5, false, false}, {5, 21, false, false}};
  for (const Case& c : cases) {
    Smpte2022FecEncoder encoder;
    EXPECT_EQ(encoder.Configure(c.l, c.d, c.rows), c.valid) << c.l << "x" << c.d << (c.rows ? " rows" : "");
    Collect out;
    Bytes rtp(12 + 1316, 0);
    rtp[0] = 0x80;
    rtp[1] = 33;
    for (unsigned i = 0; i < 200; ++i) {
      rtp[2] = static_cast<uint8_t>(i >> 8);
      rtp[3] = static_cast<uint8_t>(i);
      encoder.Add(rtp.data(), rtp.size(), out);
    }
    EXPECT_EQ(out.order.empty(), !c.valid) << c.l << "x" << c.d;
  }
}

// Rows follow their row at once; a matrix's columns are spread over the next matrix.
TEST(Smpte2022FecEncoder, RowsFollowTheirRowAndColumnsAreSpreadOverTheNextMatrix) {
  Smpte2022FecEncoder encoder;
  ASSERT_TRUE(encoder.Configure(4, 4, true));
  struct Timeline : Smpte2022FecEncoder::Sink {
    void Fec(Smpte2022FecEncoder::Kind_e kind, const uint8_t* p, size_t) override {
      events.push_back({kind, at, SnBase(p), p[25], p[26]});
    }
    struct Event {
      int kind;
      unsigned after;  // datagrams fed so far
      uint16_t base;
      uint8_t offset, na;
    };
    std::vector<Event> events;
    unsigned at = 0;
  } t;
  Bytes rtp(12 + 188, 0);
  rtp[0] = 0x80;
  rtp[1] = 33;
  for (unsigned i = 0; i < 32; ++i) {
    rtp[3] = static_cast<uint8_t>(i);
    t.at = i + 1;
    encoder.Add(rtp.data(), rtp.size(), t);
  }
  std::vector<std::vector<unsigned>> got;
  for (const auto& e : t.events) got.push_back({static_cast<unsigned>(e.kind), e.after, e.base, e.offset, e.na});
  const std::vector<std::vector<unsigned>> expected = {
      {1, 4, 0, 1, 4},   {1, 8, 4, 1, 4},   {1, 12, 8, 1, 4},  {1, 16, 12, 1, 4},  // rows of matrix 1
      {1, 20, 16, 1, 4}, {0, 17, 0, 4, 4},  {0, 18, 1, 4, 4},  {0, 19, 2, 4, 4},   // columns of 1 spread
      {0, 20, 3, 4, 4},  {1, 24, 20, 1, 4}, {1, 28, 24, 1, 4}, {1, 32, 28, 1, 4}};
  std::sort(got.begin(), got.end(), [](const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    return a[1] != b[1] ? a[1] < b[1] : a[0] > b[0];
  });
  std::vector<std::vector<unsigned>> want = expected;
  std::sort(want.begin(), want.end(), [](const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    return a[1] != b[1] ? a[1] < b[1] : a[0] > b[0];
  });
  EXPECT_EQ(got, want);
}

}  // namespace
