/*
 * Tests Interface through a small derived class that records what it is asked to send and which
 * events reach it, and tests the address conversions of MpegIp. The fixture declares the variables
 * and builds a new data engine for each test. The tests then create groups in that engine, drive
 * the Interface methods and compare the recorded texts or the values read back from the engine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Interface.h"
#include "MpegIp.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"

namespace {

// Stands in for a real control object: instead of sending, it appends to two lists, so a test can
// check both content and order.
class Mirror : public Interface {
 public:
  explicit Mirror(Talon::CServerDataEngine& engine) : Interface(engine, "kestrel.test.mirror") {}
  void MapSetting(const std::string& label, const std::string& inst) {
    // The map key is the variable, label plus instance, while the mapped item carries the instance
    // text that SendSettingToSs reports.
    m_settingsMap[Talon::CVar(label, Talon::COid(inst))] = XP::CSharedPtr<CMappedBase>(new CMappedBase(inst));
  }
  void SendSettingToSs(CMappedBase* item, const Talon::CParam& value) override {
    sent.push_back(item->Instance() + "=" + value.ToString());
  }
  void SendTransactionEndToSs(bool) override { sent.push_back("end"); }
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string&, const std::string& newVal,
                   const Talon::CParam&) override {
    events.push_back(label + inst.OidStr() + "=" + newVal);
  }
  std::vector<std::string> sent;
  std::vector<std::string> events;
};

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Talon::CVarSpecFactory::DeclareGroup("Mirror", false);
    Talon::CVarSpecFactory::DeclareVar("Mirror", Talon::CVarSpec("mirrorValue", Talon::SCHEMA_SETTING));
    Talon::CVarSpecFactory::DeclareGroup("Subsystem", false);
    for (const char* label : {"subsystemDescription", "subsystemState", "subsystemStatusEnabled", "subsystemRecoveryCount"})
      Talon::CVarSpecFactory::DeclareVar("Subsystem", Talon::CVarSpec(label, Talon::SCHEMA_STATUS));
    m_engine.reset(new Talon::CServerDataEngine(""));
  }
  std::unique_ptr<Talon::CServerDataEngine> m_engine;
};

TEST_F(InterfaceTest, SendsEveryMappedSettingThenOneTransactionEnd) {
  Mirror m(*m_engine);
  m.SendSettingsToSs();
  // With nothing mapped the end of the transaction is still sent.
  EXPECT_EQ(m.sent, std::vector<std::string>{"end"});

  Talon::CParam init(Talon::PARAM_OBJECT);
  init["mirrorValue"] = "7";
  m_engine->CreateGroup("Mirror", Talon::COid(1), &m, init);
  m.MapSetting("mirrorValue", ".1");
  m.sent.clear();
  m.SendSettingsToSs();
  EXPECT_EQ(m.sent, (std::vector<std::string>{".1=7", "end"}));
  // 2 is the number reported for a variable declared with SCHEMA_SETTING.
  EXPECT_EQ(m.GetSchemaType("mirrorValue"), 2);
}

TEST_F(InterfaceTest, SubscribesItsSinkAndBuildsInstances) {
  Mirror m(*m_engine);
  m_engine->CreateGroup("Mirror", Talon::COid(2), nullptr);
  // The pattern ".%" covers instance .2, so the update to "on" is delivered.
  m.AddEventHandler("mirrorValue", ".%");
  m_engine->UpdateVar("mirrorValue", Talon::COid(2), "on");
  m.RemoveEventHandler("mirrorValue", ".%");
  // Sent after the handler is removed: "off" must not appear among the events.
  m_engine->UpdateVar("mirrorValue", Talon::COid(2), "off");
  EXPECT_EQ(m.events, std::vector<std::string>{"mirrorValue.2=on"});

  // Index values 3 and 17 (one byte, then two bytes) extend the base.
  std::vector<unsigned char> index{3, 0, 17};
  Talon::COid inst;
  // The two-byte value is read high byte first: 0 and 17 give 17, where the other order would give
  // 4352.
  ASSERT_TRUE(m.GetTalonInst(index, {VT_UINT8, VT_UINT16}, Talon::COid(".1"), inst));
  EXPECT_EQ(inst.OidStr(), ".1.3.17");
  ASSERT_TRUE(m.GetTalonInst({}, {}, Talon::COid(".1"), inst));
  EXPECT_EQ(inst.OidStr(), ".1");
  // Bytes that do not fit the types name no instance, never the base one.
  const struct {
    std::vector<unsigned char> bytes;
    std::vector<DataVarType_e> types;
  } malformed[] = {{{3, 0}, {VT_UINT8, VT_UINT16}}, {{3, 0, 17, 4}, {VT_UINT8, VT_UINT16}}, {{3}, {}}};
  // The cases are one byte too few, one byte too many, and a byte with no type to read it.
  for (const auto& c : malformed) {
    // Starts from an instance no case could produce, so a refused call that still wrote its output
    // would show.
    Talon::COid untouched(".9");
    EXPECT_FALSE(m.GetTalonInst(c.bytes, c.types, Talon::COid(".1"), untouched)) << c.bytes.size();
    EXPECT_EQ(untouched.OidStr(), ".9");
  }
}

TEST_F(InterfaceTest, SubsystemGroup) {
  Mirror m(*m_engine);
  // The subsystem id, 3, becomes the instance of the group, which is where the values are read
  // back.
  m.AddSubsystemDg(static_cast<Subsystem_e>(3), "A/V subsystem");
  auto read = [&](const char* label) {
    return m_engine->GetVar(Talon::DB_AUTH_USER, label, Talon::COid(3)).Val().ToString();
  };
  EXPECT_EQ(read("subsystemDescription"), "A/V subsystem");
  EXPECT_EQ(read("subsystemState"), "0");
  EXPECT_EQ(read("subsystemStatusEnabled"), "2");
  EXPECT_EQ(read("subsystemRecoveryCount"), "0");
}

TEST(MpegIp, AddressesFromObjectIds) {
  // Only the last four numbers count; the leading 2.1.4 is dropped.
  EXPECT_EQ(MpegIp::InstToIp(Talon::COid(".2.1.4.192.168.1.20")).GetIp(), "192.168.1.20");
  EXPECT_EQ(MpegIp::OidToMac(Talon::COid(".1.2.3.4.5.6.7")).ToString(), "01:02:03:04:05:06");
  // 258 is 0x102 and is cut to 02, 255 still fits as FF, and the seventh number, 9, is not used.
  EXPECT_EQ(MpegIp::OidToMac(Talon::COid(".1.258.0.0.0.255.9")).ToString(), "01:02:00:00:00:FF");
}

}  // namespace
