// The network input's hand-over to the player thread, on a loopback socket: datagrams that
// arrive one at a time wake the reader once per hand-over delay at most, not once each,
// and the last of them is handed over without more traffic behind it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "player/DatagramRing.h"
#include "player/UdpReceiver.h"
#include "sysenv/testing/LoopbackPort.h"

namespace {

using Clock = std::chrono::steady_clock;

using SysEnv::Testing::FreeUdpPort;

TEST(ReceiverTest, DatagramsTricklingInAreHandedOverInBatchesAndTheLastWithoutMoreTraffic) {
  DecBridge::DatagramRing ring(1 << 20);
  std::mutex producer;
  DecBridge::UdpReceiver::Counters counters;
  std::atomic<int> wakes{0};
  std::atomic<size_t> handedOver{0};
  // Runs on the receive thread, after the datagrams it announces are in the ring.
  auto notify = [&] {
    ++wakes;
    handedOver = ring.Readable();
  };
  DecBridge::UdpReceiver receiver([&] { return &ring; }, producer, notify, counters);
  const uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  ASSERT_EQ(receiver.Start("127.0.0.1", port, "127.0.0.1"), 0);

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<uint8_t> datagram(1316, 0x47);
  const size_t count = 100;
  const Clock::time_point start = Clock::now();
  for (size_t k = 0; k < count; ++k) {
    ASSERT_EQ(sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(s);
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
  while (handedOver.load() < count && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const size_t seen = handedOver.load();  // before the stop, which hands over the rest
  receiver.Stop();

  EXPECT_EQ(seen, count);
  EXPECT_EQ(counters.datagrams.load(), count);
  EXPECT_EQ(counters.overflows.load() + counters.badDatagrams.load(), 0u);
  // Each wake-up follows the oldest announced datagram by the hand-over delay (15 ms), so
  // however the sender is paced there are no more than elapsed / 15 ms of them.
  EXPECT_GE(wakes.load(), 1);
  EXPECT_LE(wakes.load(), elapsed / 15 + 1) << "elapsed " << elapsed << " ms";
}

}  // namespace
