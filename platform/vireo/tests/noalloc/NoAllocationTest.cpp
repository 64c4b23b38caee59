// The live packet path allocates nothing: after a warm-up, 10,000 datagrams go socket ->
// real-time timestamper -> encapsulator -> an output that schedules every frame on the
// precise scheduler, and operator new, counting on every thread, sees no call.
// Runs inside a network namespace of its own (the simulated board's eth0 is loopback).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "vireo/NetOutput.h"
#include "vireo/PreciseScheduler.h"
#include "vireo/TsInputIpSocket.h"
#include "vireo/TsNetEncapsulator.h"
#include "vireo/TsRtTimestamper.h"


namespace {

// Hands every frame to the precise scheduler, as the raw output does, and counts it there.
class CountingOutput : public Vireo::NetOutput {
 public:
  explicit CountingOutput(Vireo::PreciseScheduler& scheduler) : m_Scheduler(scheduler) {}
  void SendFrame(const Vireo::EthFrame& frame) override {
    XP::CSlice<unsigned char> bytes = frame.GetData();
    m_Scheduler.ScheduleEvent(
        [this, bytes](uint64_t& lateness) {
          if (bytes.GetSize() > 42) frames.fetch_add(1);
          if (lateness == Vireo::PreciseScheduler::kOverflowLateness) overflows.fetch_add(1);
        },
        frame.GetTimestamp());
  }
  std::atomic<unsigned long> frames{0};
  std::atomic<unsigned long> overflows{0};

 private:
  Vireo::PreciseScheduler& m_Scheduler;
};

TEST(NoAllocationTest, SocketToScheduledFramesAllocatesNothing) {
  int rc = SysEnv::Testing::RunInFreshNetNamespace([] {
    SysEnv::SetSimulated(true);
    ::unsetenv("KESTREL_SIM_NET");
    Vireo::PreciseScheduler scheduler;
    CountingOutput output(scheduler);
    Vireo::TsNetEncapsulator encapsulator;
    Vireo::TsRtTimestamper timestamper;
    Vireo::TsInputIpSocket input;
    encapsulator.Subscribe(
        XP::INTERNAL::GetFunctorFactory(&CountingOutput::SendFrame).Bind<&CountingOutput::SendFrame>(&output));
    timestamper.Subscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsNetEncapsulator::AddPacket)
                              .Bind<&Vireo::TsNetEncapsulator::AddPacket>(&encapsulator));
    input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsRtTimestamper::PutPacket)
                        .Bind<&Vireo::TsRtTimestamper::PutPacket>(&timestamper));
    Vireo::EncapConfig_t config;
    config.destinationIp = XP::CIpAddress("227.11.22.33");
    config.destinationPort = 1234;
    config.encapsulation = Vireo::IpEncapsulationRtp;
    config.useLastTimestamp = true;
    encapsulator.ConfigureEncapsulator(config);
    encapsulator.SetTpPerPacket(7);

    Vireo::IpPayloadReceive::IpConfig_t rx;
    rx.nic = "eth0";
    rx.destinationIp = XP::CIpAddress("127.0.0.1");
    rx.destinationPort = 6400;
    if (!input.ConfigureIp(rx)) return 1;
    input.Start();

    int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6400);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<unsigned char> datagram(12 + 7 * 188, 0xFF);
    datagram[0] = 0x80;
    datagram[1] = 33;
    for (int i = 0; i < 7; ++i) {
      datagram[12 + i * 188] = 0x47;
      datagram[12 + i * 188 + 2] = 0x44;
    }
    // Sends count datagrams, never more than 64 ahead of the frames that came out, so that
    // a busy machine loses none in the socket's buffer.
    auto send = [&](unsigned int count, uint16_t& sequence) {
      unsigned long base = output.frames.load();
      for (unsigned int i = 0; i < count; ++i) {
        while (i > output.frames.load() - base + 64) std::this_thread::yield();
        datagram[2] = static_cast<unsigned char>(sequence >> 8);
        datagram[3] = static_cast<unsigned char>(sequence);
        ++sequence;
        while (::sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
          std::this_thread::yield();
      }
    };
    auto waitFor = [&](unsigned long frames) {
      for (int i = 0; i < 1000 && output.frames.load() < frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    uint16_t sequence = 0;
    send(2000, sequence);  // warm-up: threads, first buffers, first reports
    waitFor(2000);
    unsigned long before = output.frames.load();

    unsigned long news;
    {
      VireoTest::AllThreadsAllocationCounter counter;
      send(10000, sequence);
      waitFor(before + 10000);
      news = counter.GetCount();
    }
    unsigned long frames = output.frames.load() - before;
    input.Stop();
    ::close(tx);
    std::fprintf(stderr, "frames %lu, operator new calls %lu, overflows %lu\n", frames, news, output.overflows.load());
    int failures = 0;
    if (frames != 10000) ++failures;
    if (news != 0) ++failures;
    return failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(0, rc);
}

}  // namespace
