// The internal transmitter's packet path allocates nothing: after a warm-up, 70,000 packets
// go through SendMpegIpPacketTs (mode test, byte count, encapsulator) into eth1's raw output
// of the "pcap" plug-in, whose SendFrame schedules every frame on the precise scheduler,
// and operator new, counted on every thread, sees no call. So does the SRT output's path. On the simulated board's
// loopback mapping the output opens no interface, so nothing leaves the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "AllocationCounter.h"
#include "MpegIpTransmit.h"
#include "NetworkAdapterOutput.h"
#include "PcapNetOutputIf.h"
#include "NullMemAdapter.h"
#include "SrtTxInterface.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"
#include "vireo/Plugin.h"
#include "vireo/PluginRegistrar.h"

namespace {

TEST(TransmitNoAllocationTest, PacketsToThePcapOutputAllocateNothing) {
  SysEnv::SetSimulated(true);
  ::unsetenv("KESTREL_SIM_NET");
  Vireo::Plugin::Instance().SetModules("pcap", {});
  static Vireo::PluginRegistrar<Vireo::NetOutputIf, PcapNetOutputIf> registrar("pcap");

  Talon::CServerDataEngine engine("");
  XP::CSchedule schedule;
  engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  engine.CreateList("NetworkAdapterOutput", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CParam row(Talon::PARAM_OBJECT);
  row["networkadapterName"] = "eth1";
  row["networkadapterIpAddress"] = "192.168.1.5";
  const Talon::COid eth1(".2.0.0.0.0.1");
  engine.InsertRow("NetworkAdapter", Talon::COid(0), eth1, row, Talon::CParam(), Talon::CParam());
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> outputs;
  outputs[eth1.OidStr()] = std::make_shared<NetworkAdapterOutput>(engine, eth1, schedule);
  PcapNetOutputIf* pcap = dynamic_cast<PcapNetOutputIf*>(outputs[eth1.OidStr()]->GetOutput());
  ASSERT_NE(pcap, nullptr);
  MpegIpTransmit transmit(engine, schedule, outputs);
  transmit.Initialize();
  ASSERT_EQ(transmit.GetLinkedOutput(), pcap);

  XP::CSlice<unsigned char> bytes(188);
  for (unsigned int b = 0; b < 188; ++b) bytes[b] = 0xFF;
  bytes[0] = 0x47;
  bytes[1] = 0x01;
  const Vireo::TsPacket packet(bytes);
  auto send = [&](unsigned int packets) {
    for (unsigned int i = 0; i < packets; ++i) {
      transmit.SendMpegIpPacketTs(packet, 0);
      // Stay within the scheduler's and the encapsulator's pools, as a paced stream does.
      if (i % 700 == 699)
        while (pcap->GetPendingFrames() > 64) std::this_thread::yield();
    }
  };
  send(14000);  // warm-up: the scheduler's thread, first buffers
  const uint64_t before = transmit.GetEncapsulator().GetFrameCount();
  size_t news;
  {
    VireoTest::AllThreadsAllocationCounter counter;
    send(70000);
    for (int i = 0; i < 500 && pcap->GetPendingFrames() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    news = counter.GetCount();
  }
  EXPECT_EQ(transmit.GetEncapsulator().GetFrameCount() - before, 10000u);
  EXPECT_EQ(transmit.GetEncapsulator().GetDroppedPackets(), 0u);
  EXPECT_EQ(news, 0u);
}

// The SRT output's packet path (copy receiver, timestamper, count, the output's SendPacket)
// allocates nothing per packet; the output here only counts.
class CountingOutput : public Vireo::SrtTsOutput {
 public:
  void SendPacket(const Vireo::TsPacket&) override { ++packets; }
  void SetBitrate(unsigned int) override {}
  void Pause(bool) override {}
  void Configure(const Vireo::SrtOutputConfig_t&) override {}
  void SetTpPerPacket(unsigned int) override {}
  Vireo::SrtOutputStatus_t GetStatus(bool) override {
    Vireo::SrtOutputStatus_t s;
    s.connectionState = Vireo::SrtConnectionConnected;
    return s;
  }
  std::atomic<unsigned> packets{0};
};

class CountingModule : public Vireo::SrtModule {
 public:
  Vireo::SrtTsInput* CreateSrtTsInput() override { return nullptr; }
  Vireo::SrtTsOutput* CreateSrtTsOutput() override { return last = new CountingOutput(); }
  CountingOutput* last = nullptr;
};

TEST(TransmitNoAllocationTest, PacketsThroughTheSrtOutputAllocateNothing) {
  Talon::CServerDataEngine engine("");
  XP::CSchedule schedule;
  NullMemAdapter registers;
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> outputs;
  TsPacketRxInterface copy(registers, [](unsigned) {});
  auto module = std::make_shared<CountingModule>();
  SrtTxInterface srt(engine, schedule, outputs, copy, module);
  srt.SetOutputState(ENABLE_ENABLED);
  ASSERT_NE(module->last, nullptr);
  srt.UpdateSrtOutputStatus();  // connected: bytes are counted

  XP::CSlice<unsigned char> bytes(188);
  for (unsigned int b = 0; b < 188; ++b) bytes[b] = 0xFF;
  bytes[0] = 0x47;
  const Vireo::TsPacket packet(bytes);
  for (int i = 0; i < 1000; ++i) copy.PutTsPacket(packet);
  size_t news;
  {
    VireoTest::AllThreadsAllocationCounter counter;
    for (int i = 0; i < 70000; ++i) copy.PutTsPacket(packet);
    news = counter.GetCount();
  }
  EXPECT_EQ(module->last->packets.load(), 71000u);
  EXPECT_EQ(news, 0u);
  srt.SetOutputState(ENABLE_DISABLED);
}

}  // namespace
