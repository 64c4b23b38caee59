// The base interface on an in-memory data engine, with the simulated unit's files under a
// temporary root and a recording panel link in place of the serial hub.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BaseInterface.h"
#include "VmxSystemConfig.h"
#include "panel/IFpAdapter.h"
#include "simunit/SimUnit.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"
#include "talon/DbWorker.h"

using Talon::COid;
using Talon::CParam;

namespace {

// The panel link as a recorder: commands out, and the push handlers the command set set up.
class RecordingLink : public FP::IFpAdapter {
 public:
  struct Frame_t {
    unsigned char op;
    std::vector<unsigned char> payload;
  };
  void SetResponseHandler(unsigned char op, const Handler_t& handler) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_handlers[op] = handler;
  }
  void SendCommand(unsigned char op, const XP::CSlice<unsigned char>& payload) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_frames.push_back({op, std::vector<unsigned char>(payload.GetBegin(), payload.GetEnd())});
  }
  XP::CSlice<unsigned char> SendRequest(unsigned char, const XP::CSlice<unsigned char>&) override {
    return XP::CSlice<unsigned char>();
  }
  XP::CSlice<unsigned char> SendRequest(unsigned char, const XP::CSlice<unsigned char>&, unsigned int) override {
    return XP::CSlice<unsigned char>();
  }
  // A push from the panel, as the link's read thread would hand it on.
  bool Push(unsigned char op, std::vector<unsigned char> payload) {
    Handler_t handler;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (!m_handlers.count(op)) return false;
      handler = m_handlers[op];
    }
    XP::CSlice<unsigned char> slice =
        XP::CSlice<unsigned char>::Clone(payload.data(), static_cast<unsigned int>(payload.size()));
    handler(slice);
    return true;
  }
  // LED commands as "led:state" (1 on, 2 off), oldest first.
  std::vector<std::string> Leds() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    for (const Frame_t& f : m_frames)
      if (f.op == 'L' && f.payload.size() == 2) out.push_back(std::to_string(f.payload[0]) + ":" + std::to_string(f.payload[1]));
    return out;
  }
  std::vector<Frame_t> Frames(unsigned char op) {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Frame_t> out;
    for (const Frame_t& f : m_frames)
      if (f.op == op) out.push_back(f);
    return out;
  }
  bool HasHandler(unsigned char op) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_handlers.count(op) != 0;
  }
  void ClearFrames() {
    std::lock_guard<std::mutex> g(m_lock);
    m_frames.clear();
  }

 private:
  std::mutex m_lock;
  std::map<unsigned char, Handler_t> m_handlers;
  std::vector<Frame_t> m_frames;
};

class BaseInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/biXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_root = dir;
    ASSERT_TRUE(SimUnit::Install(SimUnit::Full, m_root));
    SysEnv::SetRoot(m_root);
    ASSERT_TRUE(m_configParam.DeserializeFile(m_root + "/tmp/systemconfig.json"));
  }
  void TearDown() override {
    m_base.reset();
    SysEnv::SetRoot("");
    std::string cmd = "rm -rf " + m_root;  // our own temporary folder
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_root;
  }
  void Build(bool initialize = true) {
    m_config.reset(new VmxSystemConfig(m_configParam));
    m_base.reset(new BaseInterface(m_engine, *m_config, m_control, m_worker));
    if (initialize) m_base->Initialize();
  }
  std::string Get(const std::string& label, const COid& inst) {
    return m_engine.GetVar(Talon::DB_AUTH_USER, label, inst, true).Val().ToString();
  }
  bool Has(const std::string& label, const COid& inst) {
    return m_engine.GetVar(Talon::DB_AUTH_USER, label, inst, true).Success();
  }
  void Set(const std::string& label, const std::string& inst, const std::string& value) {
    m_engine.UpdateVar(label, COid(inst), value, false, CParam(Talon::PARAM_OBJECT), true);
  }
  void WriteFile(const std::string& path, const std::string& text) { std::ofstream(m_root + path) << text; }

  std::string m_root;
  CParam m_configParam;
  Talon::CServerDataEngine m_engine{""};
  Talon::DbWorker m_worker{m_engine};
  RecordingLink m_link;
  FP::FpControl m_control{m_link};
  std::unique_ptr<VmxSystemConfig> m_config;
  std::unique_ptr<BaseInterface> m_base;
};

}  // namespace

TEST_F(BaseInterfaceTest, PublishesTheUnitItsBoardAndModel) {
  Build();
  EXPECT_EQ(Get("unitSerialNumber", COid(0)), "KU25110037");
  EXPECT_EQ(Get("unitHwVersion", COid(0)), "003");
  const std::map<std::string, std::string> row = {
      {"hardwareAssembly", "200534"}, {"hardwareBcs", "0001"},        {"hardwareName", "0534"},
      {"hardwarePI", "02"},           {"hardwareRev", "C"},           {"hardwareRun", "0419"},
      {"hardwareSerial", "K534041917"}, {"hardwareModelId", "KESTREL52-IRD"}};
  for (const auto& kv : row) EXPECT_EQ(Get(kv.first, COid(1)), kv.second) << kv.first;
  EXPECT_EQ(Get("modelId", COid(1)), "KESTREL52-IRD");
  EXPECT_EQ(Get("modelName", COid(1)), "Kestrel 52");
  EXPECT_EQ(Get("modelType", COid(1)), "IRD and stream gateway");
  EXPECT_FALSE(Has("modelId", COid(2)));
  // The configured fan 1 and the panel's sensor; the limit also for the controller's sensor.
  EXPECT_EQ(BaseInterface::FpInst(1).OidStr(), ".2.102.112.1");
  EXPECT_TRUE(Has("fanSpeed", BaseInterface::FpInst(1)));
  EXPECT_FALSE(Has("fanSpeed", BaseInterface::FpInst(2)));
  EXPECT_EQ(Get("tempMaxLimit", BaseInterface::FpInst(1)), "7500");
  EXPECT_EQ(Get("tempMaxLimit", BaseInterface::CspInst()), "7500");
  // The group "Unit" is ours: a client write reaches ExecuteOp and is only stored.
  EXPECT_TRUE(m_engine.SendOp("talon.uigate", "unitUidLed", COid(0), CParam("1")).Success());
  EXPECT_EQ(Get("unitUidLed", COid(0)), "1");
}

TEST_F(BaseInterfaceTest, BoardsModelsAndHardwareVersionFiles) {
  struct Case_t {
    const char* name;
    const char* boards;        // the "Boards" member of the configuration
    const char* modules;       // models.json, or "" for none
    const char* hwVersion;     // /tmp/hwVersion, or nullptr for none
    const char* hardwareName;  // of row 1, "" when there is no row
    const char* modelId;       // hardwareModelId, "" when none
    const char* version;
  };
  const char* twoBoards = R"({"1": {"BoardInfo": {"Board": "0534", "Serial": "A"}}, "2": {"BoardInfo": {"Board": "0612"}}})";
  const char* twoModels = R"({"Modules": [{"Key": "K1", "Model": "M1", "Description": "D1", "Components": {"Board": "0534"}},
                                          {"Key": "K2", "Model": "M2", "Description": "D2", "Components": {"Board": "0534"}}]})";
  const Case_t cases[] = {
      {"several boards: one row, from the first", twoBoards, twoModels, "hwVersion=004\n", "0534", "K2", "004"},
      {"another board: no model", R"({"1": {"BoardInfo": {"Board": "0612"}}})", twoModels, nullptr, "0612", "", "000"},
      {"no boards: no row", "{}", twoModels, "hwVersion=\n", "", "", "000"},
      {"models file missing", twoBoards, "", "hwVersion= 7\r\n", "0534", "", " 7\r"},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    CParam boards;
    ASSERT_TRUE(boards.Deserialize(c.boards));
    m_configParam["Boards"] = boards;
    std::remove((m_root + "/usr/share/oem/models.json").c_str());
    std::remove((m_root + "/tmp/hwVersion").c_str());
    if (*c.modules) WriteFile("/usr/share/oem/models.json", c.modules);
    if (c.hwVersion) WriteFile("/tmp/hwVersion", c.hwVersion);
    m_engine.RemoveAllRows("HardwareTable", COid(0));
    m_engine.RemoveAllRows("ModelTable", COid(0));
    Build(false);
    EXPECT_EQ(Get("hardwareName", COid(1)), c.hardwareName);
    EXPECT_EQ(Has("hardwareName", COid(1)), *c.hardwareName != 0);
    EXPECT_EQ(Get("hardwareModelId", COid(1)), c.modelId);
    EXPECT_EQ(Has("modelId", COid(1)), *c.modelId != 0);
    if (*c.modelId) {
      EXPECT_EQ(Get("modelName", COid(1)), "M2");  // the later module wins row 1
    }
    EXPECT_EQ(Get("unitHwVersion", COid(0)), c.version);
  }
}

TEST_F(BaseInterfaceTest, UnitStatusFollowsTheLastRaisedAlarm) {
  Build();
  const COid a(".5.1"), b(".6.1");
  auto status = [&] { return Get("unitStatus", COid(0)); };
  Set("alarmState", a.OidStr(), "3");
  EXPECT_EQ(status(), "2");
  Set("alarmState", b.OidStr(), "3");
  EXPECT_EQ(status(), "2");
  Set("alarmState", a.OidStr(), "2");  // B still raised
  EXPECT_EQ(status(), "2");
  Set("alarmState", b.OidStr(), "2");
  EXPECT_EQ(status(), "1");
  // The error LED followed each publication: on with 2, off with 1.
  const std::vector<std::string> leds = m_link.Leds();
  ASSERT_GE(leds.size(), 2u);
  EXPECT_EQ(leds[leds.size() - 2], "3:1");
  EXPECT_EQ(leds.back(), "3:2");
}

// One alarm raised and cleared by two threads at once: the changes may reach the base
// interface in either order, and the unit status must end as the alarm ends.
TEST_F(BaseInterfaceTest, UnitStatusFollowsARaceOfRaiseAndClear) {
  Build();
  const std::string alarm = ".5.1";
  for (int round = 0; round < 2000; ++round) {
    std::atomic<int> ready{0};
    auto write = [&](const char* value) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      Set("alarmState", alarm, value);
    };
    std::thread raise(write, "3"), clear(write, "1");
    raise.join();
    clear.join();
    const std::string expected = Get("alarmState", COid(alarm)) == "3" ? "2" : "1";
    ASSERT_EQ(Get("unitStatus", COid(0)), expected) << "round " << round;
    Set("alarmState", alarm, round % 2 ? "3" : "1");  // start the next round from either state
  }
}

TEST_F(BaseInterfaceTest, FirstAlarmChangeAfterStart) {
  // Not raised and nothing else raised: 1 is published although unitStatus already reads 1
  // (no change, so no LED event); raised elsewhere: nothing is published.
  Set("alarmState", ".9.1", "3");
  Set("unitStatus", ".0", "2");
  Build();
  Set("alarmState", ".8.1", "1");
  EXPECT_EQ(Get("unitStatus", COid(0)), "2");
  Set("alarmState", ".9.1", "1");
  EXPECT_EQ(Get("unitStatus", COid(0)), "1");
}

TEST_F(BaseInterfaceTest, LedsAtStartAndOnChanges) {
  Set("unitStatus", ".0", "2");
  Build();
  // Error, UID, input, in this order, whatever the panel showed before.
  EXPECT_EQ(m_link.Leds(), (std::vector<std::string>{"3:1", "1:2", "2:2"}));
  m_link.ClearFrames();
  Set("unitStatus", ".0", "1");
  Set("unitUidLed", ".0", "1");
  Set("unitUidLed", ".0", "0");  // as a change, anything but 2 lights it
  Set("unitUidLed", ".0", "2");
  // The input LED: only ".0", only a real change.
  m_base->HandleEvent("inputActiveInputSync", COid(".0"), "0", "1", CParam());
  m_base->HandleEvent("inputActiveInputSync", COid(".0"), "1", "1", CParam());
  m_base->HandleEvent("inputActiveInputSync", COid(".1"), "1", "0", CParam());
  m_base->HandleEvent("inputActiveInputSync", COid(".0"), "1", "0", CParam());
  EXPECT_EQ(m_link.Leds(), (std::vector<std::string>{"3:2", "1:1", "1:1", "1:2", "2:1", "2:2"}));
}

TEST_F(BaseInterfaceTest, UidLedAtStartOnlyForOne) {
  for (const char* value : {"1", "0", "2"}) {
    SCOPED_TRACE(value);
    TearDown();
    SetUp();
    m_link.ClearFrames();
    Set("unitUidLed", ".0", value);
    Build();
    ASSERT_EQ(m_link.Leds().size(), 3u);
    EXPECT_EQ(m_link.Leds()[1], std::string("1:") + (std::string(value) == "1" ? "1" : "2"));
  }
}

TEST_F(BaseInterfaceTest, PanelPushesArePublishedByTheWorker) {
  Build();
  // Subscribed for the configured fan 1 (panel fan 0) and the temperature, every 5 s.
  EXPECT_TRUE(m_link.HasHandler('C'));
  EXPECT_TRUE(m_link.HasHandler('F'));
  EXPECT_FALSE(m_link.HasHandler('G'));
  const auto push = m_link.Frames('P');
  ASSERT_FALSE(push.empty());
  ASSERT_FALSE(push.back().payload.empty());
  EXPECT_EQ(push.back().payload[0], 5);

  ASSERT_TRUE(m_link.Push('C', {0xFF, 0xFB}));  // -5
  ASSERT_TRUE(m_link.Push('F', {0x0C, 0x30}));  // 3120
  m_worker.WaitIdle();
  EXPECT_EQ(Get("tempReading", BaseInterface::FpInst(1)), "-5");
  EXPECT_EQ(Get("fanSpeed", BaseInterface::FpInst(1)), "3120");

  m_base->UpdateFanSpeed(static_cast<FP::FpControl::Fan_e>(3), 10);  // no such panel fan
  EXPECT_FALSE(Has("fanSpeed", BaseInterface::FpInst(4)));
}

TEST_F(BaseInterfaceTest, DestructionStopsPushesAndLedFollowing) {
  Build();
  m_base.reset();
  const auto push = m_link.Frames('P');
  ASSERT_FALSE(push.empty());
  EXPECT_EQ(push.back().payload, std::vector<unsigned char>{0});
  m_link.ClearFrames();
  Set("unitStatus", ".0", "2");
  Set("alarmState", ".1.1", "3");
  EXPECT_TRUE(m_link.Leds().empty());
  // The panel's delegates are empty: a late push reaches nobody.
  m_link.Push('C', {0x00, 0x10});
  m_worker.WaitIdle();
  EXPECT_EQ(Get("tempReading", BaseInterface::FpInst(1)), "0");
}
