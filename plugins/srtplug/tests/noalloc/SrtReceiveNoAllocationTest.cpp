// The SRT receive path allocates nothing per packet: after a warm-up, 70,000 packets in
// messages of 7 from an SRT caller in the test process go through the input's worker (the
// read into the one receive buffer, the extractor, the subscribers), and operator new,
// counted on that worker thread from the 1,000th message to the 11,000th, sees no call.
// libsrt's own threads (its queues, the timers) and the sending caller are outside the
// count: their allocations are libsrt's, and are printed for the record.
#include <gtest/gtest.h>

#include <srt/srt.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "HaivisionSrtModule.h"
#include "sysenv/testing/LoopbackPort.h"
#include "vireo/TsPacket.h"

using namespace std::chrono_literals;

// libsrt allocates with the nothrow forms: counted as the plain form (which the shared
// counter replaces) and freed by its operator delete, so the sanitizer sees matching pairs.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

constexpr unsigned int kPacketsPerMessage = 7;
constexpr unsigned int kWarmUpMessages = 1000;
constexpr unsigned int kCountedMessages = 10000;

// Runs on the input's worker: starts counting that thread's allocations at the first
// packet after the warm-up and takes the count at the last counted one.
class CountingSubscriber {
 public:
  void Packet(const Vireo::TsPacket&) {
    const unsigned int n = m_Packets.fetch_add(1) + 1;
    if (n == kWarmUpMessages * kPacketsPerMessage) m_Counter.emplace();
    if (n == (kWarmUpMessages + kCountedMessages) * kPacketsPerMessage) {
      m_News.store(m_Counter->GetCount());
      m_Counter.reset();
      m_Done.store(true);
    }
  }
  unsigned int Packets() const { return m_Packets.load(); }
  bool Done() const { return m_Done.load(); }
  size_t News() const { return m_News.load(); }

 private:
  std::atomic<unsigned int> m_Packets{0};
  std::optional<VireoTest::AllocationCounter> m_Counter;  // worker only
  std::atomic<size_t> m_News{0};
  std::atomic<bool> m_Done{false};
};

TEST(SrtReceiveNoAllocationTest, PacketsThroughTheWorkerAllocateNothing) {
  HaivisionSrtModule module;
  std::unique_ptr<Vireo::SrtTsInput> input(module.CreateSrtTsInput());
  CountingSubscriber subscriber;
  input->Subscribe(
      XP::INTERNAL::GetFunctorFactory(&CountingSubscriber::Packet).Bind<&CountingSubscriber::Packet>(&subscriber));
  const uint16_t port = SysEnv::Testing::FreeUdpPort();
  Vireo::SrtInputConfig_t config;
  config.callMode = Vireo::SrtCallModeListener;
  config.localPort = port;
  config.latency = 120;  // room for a loaded machine: no message dropped as late
  input->Configure(config);
  input->Start();

  const SRTSOCKET caller = srt_create_socket();
  const int latency = 120;
  srt_setsockflag(caller, SRTO_PEERLATENCY, &latency, sizeof latency);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_NE(srt_connect(caller, reinterpret_cast<sockaddr*>(&sa), sizeof sa), SRT_ERROR) << srt_getlasterror_str();

  std::vector<char> message(kPacketsPerMessage * 188, static_cast<char>(0xFF));
  for (unsigned int p = 0; p < kPacketsPerMessage; ++p) {
    message[p * 188] = 0x47;
    message[p * 188 + 1] = 0x01;
    message[p * 188 + 3] = 0x10;
  }
  size_t allThreads = 0, sender = 0;
  {
    std::optional<VireoTest::AllThreadsAllocationCounter> all;
    std::optional<VireoTest::AllocationCounter> sending;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (unsigned int m = 0; !subscriber.Done() && std::chrono::steady_clock::now() < deadline; ++m) {
      if (m == kWarmUpMessages) {
        all.emplace();
        sending.emplace();
      }
      // Paced: a stream, not a burst that overruns the buffers; on until the count is
      // taken, whatever a loaded machine drops as late.
      srt_sendmsg2(caller, message.data(), static_cast<int>(message.size()), nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (all) allThreads = all->GetCount();
    if (sending) sender = sending->GetCount();
  }
  srt_close(caller);
  input->Stop();
  ASSERT_TRUE(subscriber.Done()) << subscriber.Packets() << " packets arrived";
  std::fprintf(stderr, "packets %u, operator new calls on the worker %zu, on the sender %zu, on every thread %zu\n",
               kCountedMessages * kPacketsPerMessage, subscriber.News(), sender, allThreads);
  EXPECT_EQ(subscriber.News(), 0u);
}

}  // namespace
