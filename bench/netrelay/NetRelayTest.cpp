// The relay on loopback: a seed drops the same datagrams on every run, another seed other
// ones, the ratio is near the one asked for, and replies find their way back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <chrono>
#include <thread>

#include "NetRelay.h"

namespace {

int Udp(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t length = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  port = ntohs(sa.sin_port);
  return fd;
}

// Sends count numbered datagrams through a relay of seed and loss; the numbers that arrived.
std::set<uint32_t> Through(uint64_t seed, double loss, unsigned int count, unsigned int* echoed = nullptr,
                           FILE* dump = nullptr) {
  uint16_t serverPort = 0, clientPort = 0;
  const int server = Udp(serverPort), client = Udp(clientPort);
  Bench::NetRelay::Path_t path;
  path.loss = loss;
  path.delayMs = 1;
  Bench::NetRelay relay(0, serverPort, path, Bench::NetRelay::Path_t(), seed);
  relay.SetDropDump(dump);
  std::thread run([&] { relay.Run(); });
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(relay.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One datagram in flight at a time (the next goes once this one arrived or 20 ms passed),
  // so no socket buffer overflows and the relay alone decides what is lost.
  std::set<uint32_t> arrived;
  unsigned int back = 0;
  auto serve = [&](int ms) {
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    uint32_t n = 0;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::recvfrom(server, &n, sizeof n, 0, reinterpret_cast<sockaddr*>(&from), &length) == sizeof n) {
      arrived.insert(n);
      ::sendto(server, &n, sizeof n, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    return true;
  };
  auto drain = [&](int ms) {
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return;
      uint32_t n = 0;
      if (::recv(client, &n, sizeof n, 0) == sizeof n) ++back;
    }
  };
  for (uint32_t i = 0; i < count; ++i) {
    ::sendto(client, &i, sizeof i, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    serve(20);
    drain(0);
  }
  while (serve(1000)) {
  }
  drain(500);
  relay.Stop();
  run.join();
  EXPECT_EQ(relay.GetCounts(Bench::NetRelay::UP).datagrams, count);
  EXPECT_EQ(relay.GetCounts(Bench::NetRelay::UP).lost + arrived.size(), count);
  // The drops a receiver can see as gaps: those between the first and the last arrival.
  uint64_t inside = 0;
  if (!arrived.empty())
    for (uint32_t i = *arrived.begin(); i < *arrived.rbegin(); ++i) inside += arrived.count(i) ? 0 : 1;
  EXPECT_EQ(relay.GetCounts(Bench::NetRelay::UP).LostInside(), inside);
  EXPECT_EQ(relay.KernelDrops(Bench::NetRelay::UP), 0u);
  ::close(server);
  ::close(client);
  if (echoed) *echoed = back;
  return arrived;
}

TEST(NetRelayTest, ASeedDropsTheSameDatagramsTwice) {
  const std::set<uint32_t> first = Through(42, 0.1, 400);
  const std::set<uint32_t> second = Through(42, 0.1, 400);
  const std::set<uint32_t> other = Through(43, 0.1, 400);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_GT(first.size(), 320u);
  EXPECT_LT(first.size(), 390u);
}

TEST(NetRelayTest, TheDropDumpHoldsExactlyTheDroppedDatagrams) {
  FILE* dump = std::tmpfile();
  ASSERT_NE(dump, nullptr);
  const std::set<uint32_t> arrived = Through(42, 0.1, 300, nullptr, dump);
  std::rewind(dump);
  std::set<uint32_t> dropped;
  uint8_t head[4];
  while (std::fread(head, 1, sizeof head, dump) == sizeof head) {
    EXPECT_EQ(head[0], 0);  // up
    EXPECT_EQ(head[1], 0);  // loss, not overflow
    ASSERT_EQ(head[2] | head[3] << 8, 4);
    uint32_t n = 0;
    ASSERT_EQ(std::fread(&n, 1, sizeof n, dump), sizeof n);
    dropped.insert(n);
  }
  std::fclose(dump);
  EXPECT_FALSE(dropped.empty());
  EXPECT_EQ(dropped.size() + arrived.size(), 300u);
  for (uint32_t n : dropped) EXPECT_EQ(arrived.count(n), 0u) << n;
}

TEST(NetRelayTest, LossesAtBothEndsAreOutsideTheReceiversView) {
  // Seed and ratio chosen so that the first and the last of 40 datagrams are drawn lost.
  Bench::NetRelay::Path_t path;
  path.loss = 0.5;
  uint64_t seed = 1;
  for (;; ++seed) {
    Bench::NetRelay probe(0, 9, path, path, seed);
    if (probe.Drops(Bench::NetRelay::UP, 0) && probe.Drops(Bench::NetRelay::UP, 39)) break;
  }
  const std::set<uint32_t> arrived = Through(seed, 0.5, 40);
  ASSERT_FALSE(arrived.empty());
  EXPECT_GT(*arrived.begin(), 0u);
  EXPECT_LT(*arrived.rbegin(), 39u);
}

TEST(NetRelayTest, AServerOnAnotherLoopbackAddressOnlyThere) {
  const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t length = sizeof sa;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&sa), &length);
  const uint16_t serverPort = ntohs(sa.sin_port);
  EXPECT_FALSE(Bench::NetRelay(0, serverPort, {}, {}, 1, 100, 0x0A000001).IsOpen());
  Bench::NetRelay relay(0, serverPort, {}, {}, 1, 100, 0x7F000002);
  ASSERT_TRUE(relay.IsOpen());
  std::thread run([&] { relay.Run(); });
  uint16_t clientPort = 0;
  const int client = Udp(clientPort);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(relay.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint32_t n = 77;
  ::sendto(client, &n, sizeof n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{server, POLLIN, 0};
  uint32_t got = 0;
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(::recv(server, &got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got, n);
  relay.Stop();
  run.join();
  ::close(server);
  ::close(client);
}

TEST(NetRelayTest, RepliesComeBackWithoutLoss) {
  unsigned int echoed = 0;
  const std::set<uint32_t> arrived = Through(7, 0.0, 200, &echoed);
  EXPECT_EQ(arrived.size(), 200u);
  EXPECT_EQ(echoed, 200u);
}

}  // namespace
