// The internal transmitter on an in-memory data engine with two adapters (eth0, eth1) whose
// raw outputs are recording "pcap" outputs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MpegIpTransmit.h"
#include "NetworkAdapterOutput.h"
#include "ReceiverFixture.h"
#include "RecordingNetOutput.h"
#include "talon/CServerDataEngine.h"
#include "vireo/TsPacket.h"

// Order matters here: SetUp installs the recording outputs first, because AddAdapter builds an
// output and then asks the recorder for the last one made. Tests call AddAdapter for each adapter
// they need and then Build, which hands the filled output map to the transmitter. Send then pushes
// packets in, and m_Recorders gives the recorder to look at, by adapter instance.
class TransmitFixture : public ::testing::Test, protected ReceiverRig {
 protected:
  static constexpr const char* kEth0 = ".0.17.34.51.68.85";
  static constexpr const char* kEth1 = ".2.170.187.204.221.238";

  void SetUp() override {
    RecordingNetOutput::Install();
    m_Engine.CreateList("NetworkAdapterOutput", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  }
  // An adapter without a connector row, and its raw output.
  void AddAdapter(const std::string& instance, const std::string& name, const std::string& address) {
    ReceiverRig::AddAdapter(instance, name, address, -1, false);
    // The output must be built just before Last() is read; another output built in between would
    // pair this instance with the wrong recorder.
    m_Outputs[instance] = std::make_shared<NetworkAdapterOutput>(m_Engine, Talon::COid(instance), m_Schedule);
    m_Recorders[instance] = RecordingNetOutput::Last();
  }
  void Build(bool initialize = true) {
    m_Transmit.reset(new MpegIpTransmit(m_Engine, m_Schedule, m_Outputs));
    if (initialize) m_Transmit->Initialize();
  }
  // The transmitter goes first, while the engine, schedule and outputs it was built on still
  // exist.
  void TearDown() override { m_Transmit.reset(); }
  // count packets of PID 0x100 with continuity counters from first.
  void Send(unsigned int count, unsigned long long stamp = 0, unsigned int first = 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XP::CSlice<unsigned char> bytes(188);
      for (unsigned int b = 0; b < 188; ++b) bytes[b] = static_cast<unsigned char>(b);
      bytes[0] = 0x47;
      bytes[1] = 0x01;
      bytes[2] = 0x00;
      // The low four bits carry the counter and wrap at 16: first 14 and count 4 send 14, 15, 0,
      // 1.
      bytes[3] = static_cast<unsigned char>(0x10 | ((first + i) & 0x0F));
      m_Transmit->SendMpegIpPacketTs(Vireo::TsPacket(bytes), stamp);
    }
  }
  void SetAddress(const std::string& instance, const std::string& address) {
    Set("networkadapterIpAddress", instance, address);
  }

  XP::CSchedule m_Schedule;
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> m_Outputs;
  std::map<std::string, RecordingNetOutput*> m_Recorders;
  std::unique_ptr<MpegIpTransmit> m_Transmit;
};
