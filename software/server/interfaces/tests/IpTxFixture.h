// The FPGA MPEG-over-IP output on an in-memory data engine: two adapters (eth0 index 0,
// eth1 index 1, both up), the MPEG/IP input primary and on air, the "Output" group, a
// register window that records every write, and a receiver resolver the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IpFecRowColumnV.h"
#include "IpTxInterface.h"
#include "ReceiverFixture.h"
#include "RecordingMemAdapter.h"
#include "TxnExecuter.h"
#include "talon/CTxn.h"

// A recording window several threads may use at once.
class LockedMemAdapter : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int reg) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Mem.Read(reg);
  }
  void Write(unsigned int reg, unsigned int value) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Mem.Write(reg, value);
  }
  bool IsValid() const override { return true; }
  void Preset(unsigned int reg, unsigned int value) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Mem.Preset(reg, value);
  }
  unsigned int Value(unsigned int reg) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Mem.Value(reg);
  }
  // The writes since the last Clear, as "W 700 1".
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Mem.Writes();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Mem.Clear();
  }

 private:
  std::mutex m_Lock;
  RecordingMemAdapter m_Mem;
};

class IpTxFixture : public ::testing::Test, protected ReceiverRig {
 public:
  static constexpr const char* kEth0 = ".0.17.34.51.68.85";
  static constexpr const char* kEth1 = ".2.170.187.204.221.238";
  static constexpr unsigned int kEth0Base = 0x700;
  static constexpr unsigned int kEth1Base = 0x800;

 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Folder.Ok());
    AddAdapter(kEth0, "eth0", "10.1.0.1", 0);
    AddAdapter(kEth1, "eth1", "10.2.0.1", 1);
    Select(".2", ".11", "1");
    Set("mpegiprxNic", ".2", kEth0);
    Set("mpegiprxTsPacketsPerIpPacket", ".2", "7");
    m_Engine.CreateGroup("Output", Talon::COid(0), nullptr, Talon::CParam(), Talon::CParam(), Talon::CParam());
    m_Engine.RegOpDependencyValidator(m_Fec);
  }
  void TearDown() override { m_IpTx.reset(); }

  // Settings as stored before the start, then the object.
  void Build(const std::vector<std::pair<std::string, std::string>>& stored = {}) {
    for (const auto& s : stored) Set(s.first, ".0", s.second);
    m_IpTx = std::make_shared<IpTxInterface>(
        m_Engine, m_Mem, m_Schedule,
        [this](const XP::CIpAddress&, const std::string&) { return XP::CMacAddress(m_Answer.load()); });
    m_Txn.AddOpExecuter(*m_IpTx);
    m_IpTx->Initialize();
  }
  // One client transaction of all the writes, then its end.
  bool Write(const std::vector<std::pair<std::string, std::string>>& writes) {
    Talon::CTxn txn;
    for (const auto& w : writes) txn.AddOp(Talon::COp(w.first, Talon::COid(0), Talon::CParam(w.second)));
    const bool ok = m_Engine.ExecuteTxn("talon.uigate", txn).Success();
    m_Txn.ApplySettings();
    return ok;
  }
  // The receiver's answer to the monitor's look-up, then one discovery as its thread runs it.
  void Discover(unsigned long long mac) {
    m_Answer = mac;
    m_IpTx->GetReceiverMonitor().SendReceiverDiscovery();
  }
  bool ChannelOn(unsigned int base) { return m_Mem.Value(base) == 1; }
  static std::string Mac(unsigned int base, LockedMemAdapter& mem) {
    return XP::CMacAddress((static_cast<unsigned long long>(mem.Value(base + 0x0B) & 0xFFFF) << 32) |
                           mem.Value(base + 0x0C))
        .ToString(true);
  }

  SysEnv::Testing::TempRoot m_Folder{"iptx"};
  LockedMemAdapter m_Mem;
  XP::CSchedule m_Schedule;  // processed only by the tests that run it
  TxnExecuter m_Txn;
  IpFecRowColumnV m_Fec{m_Engine};
  std::atomic<unsigned long long> m_Answer{0};
  std::shared_ptr<IpTxInterface> m_IpTx;
};
