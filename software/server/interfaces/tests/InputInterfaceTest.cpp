// The input selection with recording receivers and a register window whose input stage
// flips the side on air at each rising edge of the switch (0xA22 -> 0xA28), on an in-memory
// data engine; the schedule is run by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IdleSocket.h"
#include "InputInterface.h"
#include "TxnExecuter.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"

using Talon::COid;
using Talon::CParam;

namespace {

typedef std::vector<std::string> Calls;

// One journal for every receiver, in call order.
struct Journal {
  std::mutex lock;
  Calls calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
  Calls Take() {
    std::lock_guard<std::mutex> g(lock);
    Calls out;
    out.swap(calls);
    return out;
  }
};

class FakeReceiver : public InputReceiver {
 public:
  FakeReceiver(const std::string& name, Journal& journal, const std::string& nic = "eth0")
      : m_Name(name), m_Journal(journal), m_Nic(nic) {}
  void Initialize() override { m_Journal.Add(m_Name + " init"); }
  void SetReceiveState(Enable_e s) override { m_Journal.Add(m_Name + " state " + std::to_string(s)); }
  void UpdateInput(bool) override { m_Journal.Add(m_Name + " update"); }
  void Subscribe(const PacketFunctor_t&) override {
    ++packetSubscribers;
    m_Journal.Add(m_Name + " subscribe");
  }
  void Unsubscribe(const PacketFunctor_t&) override {
    if (packetSubscribers > 0) --packetSubscribers;
    m_Journal.Add(m_Name + " unsubscribe");
  }
  Enable_e GetReceiveState() override { return state; }
  std::string GetNic() const override { return m_Nic; }
  void SetLinkStatus(LinkStatus_e link) override { m_Journal.Add(m_Name + " link " + std::to_string(link)); }
  void SetLocalIpAddress(const XP::CIpAddress& a) override { m_Journal.Add(m_Name + " address " + a.GetIp()); }
  uint64_t GetBitrate() override { return bitrate; }
  bool HasStatistics() const override { return statistics; }
  bool CountsTpPer() const override { return statistics; }
  void SubscribeTpPer(const CountFunctor_t&) override { ++countSubscribers; }
  void UnsubscribeTpPer(const CountFunctor_t&) override {
    if (countSubscribers > 0) --countSubscribers;
  }

  Enable_e state = ENABLE_ENABLED;
  bool statistics = false;  // as the SRT, Zixi and ZLTP receivers
  uint64_t bitrate = 0;
  int packetSubscribers = 0;
  int countSubscribers = 0;

 private:
  std::string m_Name;
  Journal& m_Journal;
  std::string m_Nic;
};

// The FPGA's input stage as far as the selection uses it: a rising edge of the switch
// flips the side at once; pulses are counted.
class InputStage : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int reg) override {
    if (onRead) onRead(reg);
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Regs[reg];
  }
  void Write(unsigned int reg, unsigned int value) override {
    std::lock_guard<std::mutex> g(m_Lock);
    if (reg == 0xA22 && value == 1 && m_Regs[reg] == 0) {
      m_Regs[0xA28] ^= 1;
      ++m_Pulses;
    }
    m_Regs[reg] = value;
  }
  bool IsValid() const override { return true; }
  std::function<void(unsigned int)> onRead;  // set before the selection is built
  int Pulses() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Pulses;
  }
  void Set(unsigned int reg, unsigned int value) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Regs[reg] = value;
  }

 private:
  std::mutex m_Lock;
  std::map<unsigned int, unsigned int> m_Regs;
  int m_Pulses = 0;
};

class InputInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/iiXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_Root = dir;
    SysEnv::SetRoot(m_Root);
    m_Engine.CreateList("NetworkAdapter", COid(0), nullptr, nullptr, CParam(), CParam());
    CParam eth0(Talon::PARAM_OBJECT);
    eth0["networkadapterName"] = "eth0";
    eth0["networkadapterIndex"] = 0;
    m_Engine.InsertRow("NetworkAdapter", COid(0), COid(".1"), eth0, CParam(), CParam());
    CParam eth1(Talon::PARAM_OBJECT);
    eth1["networkadapterName"] = "eth1";
    eth1["networkadapterIndex"] = 1;
    m_Engine.InsertRow("NetworkAdapter", COid(0), COid(".2"), eth1, CParam(), CParam());
    for (const std::string name : {"srt", "hls", "zixi", "rtmp", "zltp"}) {
      m_Fakes[name] = std::make_shared<FakeReceiver>(name, m_Journal, name == "hls" ? "eth1" : "eth0");
      m_Fakes[name]->statistics = name == "srt" || name == "zixi" || name == "zltp";
    }
  }
  void TearDown() override {
    StopSchedule();
    m_Input.reset();
    SysEnv::SetRoot("");
    if (std::system(("rm -rf " + m_Root).c_str()) != 0) ADD_FAILURE();
  }
  void Build(const std::string& primary, const std::string& backup = ".11", bool withZixi = true) {
    InputInterface::Receivers_t receivers;
    receivers.srt = m_Fakes["srt"];
    receivers.hls = m_Fakes["hls"];
    if (withZixi) receivers.zixi = m_Fakes["zixi"];
    receivers.rtmp = m_Fakes["rtmp"];
    receivers.zltp = m_Fakes["zltp"];
    m_Socket = new IdleSocket;
    std::unique_ptr<MpegIpReceive> mpegIp(
        new MpegIpReceive(m_Engine, m_Schedule, std::unique_ptr<MpegIpSocketIo>(m_Socket)));
    m_Input.reset(new InputInterface(m_Engine, m_Schedule, m_Stage, m_Txn, receivers, XP::CSharedPtr<HisiAvInterface>(),
                                     m_Timestamper, std::move(mpegIp)));
    m_Input->GetFpga().SetSleep([](unsigned) {});
    // The selection as stored settings would give it at start-up.
    Set("inputPrimarySrc", primary);
    Set("inputBackupSrc", backup);
    m_Journal.Take();
    m_Input->Initialize();
  }
  void Set(const std::string& label, const std::string& value, const std::string& inst = ".0") {
    m_Engine.UpdateVar(label, COid(inst), value, false, CParam(Talon::PARAM_OBJECT), true);
  }
  std::string Get(const std::string& label, const std::string& inst = ".0") {
    return m_Engine.GetVar(Talon::DB_AUTH_USER, label, COid(inst), true).Val().ToString();
  }
  bool Write(const std::string& label, const std::string& value, const std::string& inst = ".0") {
    bool ok = m_Engine.SendOp("talon.uigate", label, COid(inst), CParam(value)).Success();
    m_Txn.ApplySettings();
    return ok;
  }
  int PacketSubscribers() {
    int n = 0;
    for (auto& f : m_Fakes) n += f.second->packetSubscribers;
    return n;
  }
  void RunSchedule() {
    m_Running = true;
    m_Thread = std::thread([this] {
      while (m_Running.load()) m_Schedule.ProcessSchedule();
    });
  }
  void StopSchedule() {
    if (!m_Thread.joinable()) return;
    m_Running = false;
    m_Schedule.AddEvent(XP::CFunctor<void()>([](const void*) {}, static_cast<const void*>(nullptr)), 0, false);
    m_Thread.join();
  }

  std::string m_Root;
  Talon::CServerDataEngine m_Engine{""};
  XP::CSchedule m_Schedule;
  TxnExecuter m_Txn;
  InputStage m_Stage;
  Vireo::TsRtTimestamper m_Timestamper;
  Journal m_Journal;
  std::map<std::string, std::shared_ptr<FakeReceiver>> m_Fakes;
  IdleSocket* m_Socket = nullptr;
  std::unique_ptr<InputInterface> m_Input;
  std::atomic<bool> m_Running{false};
  std::thread m_Thread;
};

TEST_F(InputInterfaceTest, SwitchesDisableEverythingBeforeEnablingThePrimary) {
  Build(".6");
  const Calls start = m_Journal.Take();
  // The whole disable pass, then SRT on (the backup None selects no receiver).
  const Calls expected = {"srt init",   "srt state 2",  "srt update",  "srt unsubscribe", "hls state 2",
                          "hls update", "hls unsubscribe", "zixi state 2", "zixi update", "zixi unsubscribe",
                          "rtmp state 2", "rtmp update", "rtmp unsubscribe", "zltp state 2", "zltp update",
                          "zltp unsubscribe", "srt state 1", "srt update", "srt subscribe"};
  EXPECT_EQ(start, expected);
  EXPECT_EQ(PacketSubscribers(), 1);
  EXPECT_EQ(m_Fakes["srt"]->countSubscribers, 1);

  // SRT <-> HLS twenty times: one receiver and one count subscription at every step.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Write("inputPrimarySrc", i % 2 ? ".6" : ".7"));
    Set("inputClearBufferState", "2");
    EXPECT_EQ(PacketSubscribers(), 1) << i;
    EXPECT_EQ(m_Fakes["srt"]->countSubscribers, i % 2 ? 1 : 0) << i;
  }
  EXPECT_EQ(Get("inputType"), "6");
  ASSERT_TRUE(Write("inputType", "7"));
  EXPECT_EQ(Get("inputPrimarySrc"), ".7");
}

TEST_F(InputInterfaceTest, NoneDisabledAndAbsentSourcesEnableNothing) {
  LogCapture log("kestrel.inputinterface");
  Build(".11");
  EXPECT_EQ(PacketSubscribers(), 0);
  EXPECT_TRUE(log.Has("GetInputState inputId:11 error"));
  m_Fakes["hls"]->state = ENABLE_DISABLED;
  ASSERT_TRUE(Write("inputPrimarySrc", ".7"));
  Set("inputClearBufferState", "2");
  EXPECT_EQ(PacketSubscribers(), 0);
  m_Input.reset();
  // Zixi selected on a unit without it: None at start-up.
  Set("inputClearBufferState", "2");
  Build(".8", ".8", false);
  EXPECT_EQ(Get("inputPrimarySrc"), ".11");
  EXPECT_EQ(Get("inputBackupSrc"), ".11");
  EXPECT_EQ(PacketSubscribers(), 0);
}

TEST_F(InputInterfaceTest, BufferClearHandshakeWithAndWithoutTheAnswer) {
  LogCapture log("kestrel.inputinterface");
  Build(".7");
  ASSERT_EQ(PacketSubscribers(), 1);
  // A transaction of the selection's own settings asks for a clear: every receiver off.
  ASSERT_TRUE(Write("inputSwitchoverInterval", "500"));
  EXPECT_EQ(Get("inputClearBufferState"), "1");
  EXPECT_EQ(PacketSubscribers(), 0);
  // The answer, from another thread: the primary's receiver is on again.
  std::thread([&] { Set("inputClearBufferState", "2"); }).join();
  EXPECT_EQ(PacketSubscribers(), 1);

  // Without an answer the time-out ends the clear with a warning.
  RunSchedule();
  ASSERT_TRUE(Write("inputSwitchoverInterval", "600"));
  EXPECT_EQ(PacketSubscribers(), 0);
  for (int i = 0; i < 100 && Get("inputClearBufferState") != "2"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Get("inputClearBufferState"), "2");
  EXPECT_TRUE(log.Has("did not confirm the buffer clear"));
  EXPECT_EQ(PacketSubscribers(), 1);
}

TEST_F(InputInterfaceTest, AdapterChangesReachOnlyTheReceiversOnThatAdapter) {
  Build(".6");
  m_Journal.Take();
  Set("networkconnectorLinkStatus", "1", ".2");
  EXPECT_EQ(m_Journal.Take(), (Calls{"hls link 1", "hls update"}));
  Set("networkadapterIpAddress", "10.9.9.9", ".2");
  EXPECT_EQ(m_Journal.Take(), (Calls{"hls address 10.9.9.9", "hls update"}));
  EXPECT_EQ(m_Fakes["srt"]->packetSubscribers, 1);  // the selection is unchanged
}

TEST_F(InputInterfaceTest, FailoverAndRestoreByTheSidesTrigger) {
  struct Case_t {
    const char* name;
    unsigned side;  // 0xA28
    const char* failover;
    const char* restore;
    const char* notPresent;
    const char* primarySync;
    const char* processErr;
    int pulses;
    const char* line;
  };
  const std::vector<Case_t> cases = {
      {"manual only", 0, "1", "1", "2", "2", "1", 0, "needn't check for fail over"},
      {"sync loss, raised", 0, "2", "1", "2", "2", "1", 1, "Failing over..."},
      {"sync loss, clear", 0, "2", "1", "1", "2", "1", 0, nullptr},
      {"process failure", 0, "3", "1", "1", "2", "2", 1, "Failing over..."},
      {"unknown failover", 0, "7", "1", "2", "2", "2", 0, nullptr},
      {"restore manual", 1, "2", "1", "2", "1", "1", 0, "needn't check for restore"},
      {"primary restored", 1, "2", "2", "1", "1", "1", 1, "Restoring..."},
      {"primary not yet", 1, "2", "2", "1", "2", "1", 0, nullptr},
      {"primary sync loss", 1, "2", "3", "2", "2", "1", 1, "Restoring..."},
      {"restore on failure", 1, "3", "4", "1", "2", "2", 1, "Restoring..."},
  };
  Build(".2", ".7");
  for (const Case_t& c : cases) {
    LogCapture log("kestrel.inputinterface");
    m_Stage.Set(0xA28, c.side);
    m_Input->UpdateStatus();
    Set("inputFailoverTrigger", c.failover);
    Set("inputSrcRestoreTrigger", c.restore);
    Set("inputNotPresentCond", c.notPresent);
    Set("inputsrcSync", c.primarySync, ".2");
    Set("xcodemanagerVideoProcessErrCond", c.processErr);
    const int before = m_Stage.Pulses();
    m_Input->CheckFailover();
    EXPECT_EQ(m_Stage.Pulses() - before, c.pulses) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << c.name;
    }
    if (c.pulses) {
      EXPECT_EQ(Get("inputInputActive"), c.side ? "1" : "2") << c.name;
    }
  }
}

TEST_F(InputInterfaceTest, ARiseOfTheNamedConditionArmsACheckAndItWaitsForTheSwitch) {
  Build(".2", ".7");
  m_Input->UpdateStatus();
  Set("inputFailoverTrigger", "2");
  m_Input->RegisterConditions();
  Set("inputNotPresentCond", "1");
  m_Input->CheckFailover();  // clears the pending check set by RegisterConditions
  EXPECT_EQ(m_Stage.Pulses(), 0);
  Set("inputNotPresentCond", "2");
  EXPECT_TRUE(m_Input->IsFailoverPending());

  // A check that falls while the buffers are cleared waits: no pulse.
  Set("inputClearBufferState", "1");
  m_Input->CheckFailover();
  EXPECT_EQ(m_Stage.Pulses(), 0);
  EXPECT_TRUE(m_Input->IsFailoverPending());
  Set("inputClearBufferState", "2");
  m_Input->UpdateStatus();  // the status pass that follows the switch
  m_Input->CheckFailover();
  EXPECT_EQ(m_Stage.Pulses(), 1);
  EXPECT_EQ(Get("inputInputActive"), "2");
}

TEST_F(InputInterfaceTest, ManualSwitchoverSwitchesOnceAndDestructionAfterAToggleIsClean) {
  Build(".2", ".7");
  RunSchedule();
  Set("inputSwitchoverInterval", "100000");
  m_Input->StartFailoverDelay();
  ASSERT_TRUE(Write("inputManualSwitchover", "1"));
  EXPECT_EQ(m_Stage.Pulses(), 1);
  EXPECT_EQ(Get("inputInputActive"), "2");
  EXPECT_FALSE(m_Input->Cache().DoesVarExist("inputManualSwitchover", ".0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  m_Input.reset();  // the re-arm is pending: it must never run on a destroyed object
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A due check that waited for the failover lock while a manual switch pulsed runs before
// the switch publishes its side: it must not judge the old side and pulse a second time.
TEST_F(InputInterfaceTest, ACheckRacingAManualSwitchoverDoesNotPulseAgain) {
  Build(".2", ".7");
  m_Input->UpdateStatus();
  Set("inputFailoverTrigger", "2");
  Set("inputNotPresentCond", "2");  // the failover condition holds
  std::mutex lock;
  std::condition_variable done;
  bool checked = false;
  std::thread checker;
  std::thread::id switcher;
  m_Stage.onRead = [&](unsigned int reg) {
    // The switcher reads the side to publish it: let the waiting check run first.
    if (reg != 0xA28 || std::this_thread::get_id() != switcher || m_Stage.Pulses() != 1 || checker.joinable())
      return;
    checker = std::thread([&] {
      m_Input->CheckFailover();
      std::lock_guard<std::mutex> g(lock);
      checked = true;
      done.notify_all();
    });
    std::unique_lock<std::mutex> g(lock);
    done.wait_for(g, std::chrono::seconds(10), [&] { return checked; });
  };
  switcher = std::this_thread::get_id();
  ASSERT_TRUE(Write("inputManualSwitchover", "1"));
  m_Stage.onRead = nullptr;
  ASSERT_TRUE(checker.joinable());
  checker.join();
  EXPECT_TRUE(checked);
  EXPECT_EQ(m_Stage.Pulses(), 1);
  EXPECT_EQ(Get("inputInputActive"), "2");
}

TEST_F(InputInterfaceTest, StatusPassPublishesSidesSourcesAndBitrates) {
  Build(".2", ".11");
  m_Socket->bitrate = 0;
  m_Input->UpdateStatus();
  EXPECT_EQ(Get("inputBackupState"), "2");
  EXPECT_EQ(Get("inputActiveSrc"), "2");
  EXPECT_EQ(Get("inputsrcSync", ".2"), "2");
  EXPECT_EQ(Get("mpegiprxPacketPresence", ".2"), "2");
  EXPECT_EQ(Get("inputActiveInputSync"), "2");
  m_Socket->bitrate = 3000000;
  m_Input->UpdateStatus();
  EXPECT_EQ(Get("inputsrcBitrate", ".2"), "3000000");
  EXPECT_EQ(Get("inputsrcSync", ".2"), "1");
  EXPECT_EQ(Get("inputsrcMonitored", ".2"), "1");
  EXPECT_EQ(Get("inputsrcMonitored", ".11"), "2");
  EXPECT_EQ(Get("inputActiveInputSync"), "1");

  // The backup ASI on air (no row of its own): its sync from the FPGA's measurement.
  Set("inputBackupSrc", ".1");
  m_Stage.Set(0xA28, 1);
  m_Stage.Set(0xA78, 100);
  m_Input->UpdateStatus();
  EXPECT_EQ(Get("inputInputActive"), "2");
  EXPECT_EQ(Get("inputActiveSrc"), "1");
  EXPECT_EQ(Get("inputActiveInputSync"), "1");
  // A side the FPGA cannot have reads as the primary.
  m_Stage.Set(0xA28, 7);
  m_Input->UpdateStatus();
  EXPECT_EQ(Get("inputInputActive"), "1");
}

// A board whose FPGA receives MPEG over IP: the selection builds the FPGA's receiver in the
// software one's place; its bitrate is the FPGA's monitor, and connector 1 keeps the
// internal feed while the receiver uses eth0.
TEST_F(InputInterfaceTest, TheFpgaReceiverTakesMpegIpsPlaceWhenTheBoardSaysSo) {
  Set("inputsrcState", "1", ".2");
  Set("mpegiprxDestinationIp", "239.1.2.3", ".2");
  Set("mpegiprxDestinationPort", "5000", ".2");
  Set("mpegiprxStreamMode", "1", ".2");
  InputInterface::Receivers_t receivers;
  m_Input.reset(new InputInterface(m_Engine, m_Schedule, m_Stage, m_Txn, receivers, XP::CSharedPtr<HisiAvInterface>(),
                                   m_Timestamper, nullptr, true));
  m_Input->GetFpga().SetSleep([](unsigned) {});
  Set("inputPrimarySrc", ".2");
  Set("inputBackupSrc", ".11");
  m_Input->Initialize();
  ASSERT_NE(m_Input->GetIpRxInterface(), nullptr);
  EXPECT_EQ(m_Stage.Read(1296), 1u) << "eth0's port receives";
  EXPECT_EQ(m_Stage.Read(1315), XP::CIpAddress("239.1.2.3").GetIpInt());
  EXPECT_EQ(m_Stage.Read(1552), 1u) << "connector 1 keeps the internal feed";
  EXPECT_EQ(m_Stage.Read(1571), XP::CIpAddress("227.11.22.33").GetIpInt());

  m_Stage.Set(0xA78, 100);
  m_Input->UpdateStatus();
  EXPECT_EQ(Get("inputsrcBitrate", ".2"), "150400");
  EXPECT_EQ(Get("inputsrcSync", ".2"), "1");
  EXPECT_EQ(Get("mpegiprxPacketPresence", ".2"), "1");
  EXPECT_EQ(m_Stage.Read(0xA77) & 0xFF, 0u) << "MPEG/IP port 0 selected in the monitor";
}

}  // namespace
