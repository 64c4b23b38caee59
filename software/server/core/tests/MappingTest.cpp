// The mapping templates of Interface over a small item table: which map each item enters
// by its schema type, the index bytes each instance carries, refused duplicates, lookups.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/COpSsData.h"
#include "Interface.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"

namespace {

class Mapper : public Interface {
 public:
  explicit Mapper(Talon::CServerDataEngine& engine) : Interface(engine, "kestrel.test.mapper") {}
  void SendSettingToSs(CMappedBase*, const Talon::CParam&) override {}
  void HandleEvent(const std::string&, const Talon::COid&, const std::string&, const std::string&,
                   const Talon::CParam&) override {}
  size_t Statuses() const { return m_statusMap.size(); }
  size_t Settings() const { return m_settingsMap.size(); }
  size_t Actions() const { return m_actionsMap.size(); }
};

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Talon::CVarSpecFactory::DeclareGroup("MapTest", false);
    Talon::CVarSpecFactory::DeclareVar("MapTest", Talon::CVarSpec("maptestLevel", Talon::SCHEMA_SETTING));
    Talon::CVarSpecFactory::DeclareVar("MapTest", Talon::CVarSpec("maptestReading", Talon::SCHEMA_STATUS));
    Talon::CVarSpecFactory::DeclareVar("MapTest", Talon::CVarSpec("maptestReset", Talon::SCHEMA_ACTION));
    Talon::CVarSpecFactory::DeclareVar("MapTest", Talon::CVarSpec("maptestAlarmCond", Talon::SCHEMA_CONDITION));
    m_engine.reset(new Talon::CServerDataEngine(""));
    m_table = {new COpSsData("maptestLevel", 40, CIndex(1, VT_UINT8), VT_UINT8),
               new COpSsData("maptestReading", 41, CIndex(1, VT_UINT8), VT_UINT16),
               new COpSsData("maptestReset", 42, CIndex(1, VT_UINT8), VT_UINT8),
               new COpSsData("maptestAlarmCond", 43, CIndex(1, VT_UINT8), VT_UINT8),
               new COpSsData("maptestUndeclared", 44, CIndex(1, VT_UINT8), VT_UINT8),
               new COpSsData("maptestPair", 45, CIndex(2, VT_UINT8, VT_UINT16), VT_UINT8),
               nullptr};
  }
  void TearDown() override {
    for (COpSsData* item : m_table) delete item;
  }
  std::unique_ptr<Talon::CServerDataEngine> m_engine;
  std::vector<COpSsData*> m_table;
};

TEST_F(MappingTest, ItemsEnterTheMapOfTheirKindWithTheInstanceIndex) {
  Mapper m(*m_engine);
  unsigned first[] = {0};
  unsigned second[] = {1};
  m.CreateGroupData("MapTest", m_table.data(), Talon::COid(1, 1), first, Talon::CParam(), Talon::CParam(), 1,
                    Talon::CParam());
  m.CreateGroupData("MapTest", m_table.data(), Talon::COid(1, 2), second, Talon::CParam(), Talon::CParam(), 1,
                    Talon::CParam());
  // The group instances exist, owned by the mapper.
  EXPECT_TRUE(m_engine->GetVar(Talon::DB_AUTH_USER, "maptestLevel", Talon::COid(1, 2)).Success());
  // Condition, undeclared and pair items (count mismatch) are not statuses, settings or actions.
  EXPECT_EQ(m.Settings(), 2u);
  EXPECT_EQ(m.Actions(), 2u);
  EXPECT_EQ(m.Statuses(), 2u);

  CMappedData<COpSsData>* level = m.GetMappedSetting<COpSsData>(Talon::CVar("maptestLevel", Talon::COid(1, 2)));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Instance(), ".1.2");
  EXPECT_EQ(level->GetData().GetOpId(), 40u);
  EXPECT_EQ(level->GetData().GetIndex().GetIndexStream(), std::vector<unsigned char>{1});
  ASSERT_NE(m.GetMappedAction<COpSsData>(Talon::CVar("maptestReset", Talon::COid(1, 1))), nullptr);
  EXPECT_EQ(m.GetMappedAction<COpSsData>(Talon::CVar("maptestReset", Talon::COid(1, 1)))->GetData().GetIndex()
                .GetIndexStream(),
            std::vector<unsigned char>{0});

  // Statuses are found by op id and index bytes.
  CMappedData<COpSsData>* reading = m.GetMappedStatus<COpSsData>(41, {1});
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->Instance(), ".1.2");
  EXPECT_EQ(m.GetMappedStatus<COpSsData>(41, {0})->Instance(), ".1.1");
  EXPECT_EQ(m.GetMappedStatus<COpSsData>(41, {2}), nullptr);
  EXPECT_EQ(m.GetMappedStatus<COpSsData>(41, {}), nullptr);

  // Misses, including a setting looked up as an action.
  EXPECT_EQ(m.GetMappedSetting<COpSsData>(Talon::CVar("maptestLevel", Talon::COid(1, 3))), nullptr);
  EXPECT_EQ(m.GetMappedAction<COpSsData>(Talon::CVar("maptestLevel", Talon::COid(1, 1))), nullptr);

  // The table itself is untouched: every instance starts from its zero index.
  EXPECT_EQ(m_table[0]->GetIndex().GetIndexStream(), std::vector<unsigned char>{});
}

TEST_F(MappingTest, IndexValuesOfAnotherCountLeaveTheItemsIndexAtZero) {
  Mapper m(*m_engine);
  unsigned pair[] = {1, 258};
  m.LoadMappedDataMaps(m_table.data(), ".1.1.2", pair, 2);
  // One-index items keep 0; only the two-index item takes the values (u8, then u16).
  EXPECT_EQ(m.GetMappedSetting<COpSsData>(Talon::CVar("maptestLevel", Talon::COid(".1.1.2")))
                ->GetData().GetIndex().GetIndexStream(),
            std::vector<unsigned char>{0});
  EXPECT_NE(m.GetMappedStatus<COpSsData>(41, {0}), nullptr);
}

TEST_F(MappingTest, ASecondEntryForTheSameKeyIsRefusedAndTheFirstKept) {
  Mapper m(*m_engine);
  unsigned zero[] = {0};
  m.LoadMappedDataMaps(m_table.data(), ".1", zero, 1);
  // Same op id and index under another instance: the status key is taken.
  m.LoadMappedDataMaps(m_table.data(), ".2", zero, 1);
  EXPECT_EQ(m.GetMappedStatus<COpSsData>(41, {0})->Instance(), ".1");
  EXPECT_EQ(m.Statuses(), 1u);
  // Settings are keyed by variable, so ".2" is a new one; a repeat of ".1" is refused.
  EXPECT_EQ(m.Settings(), 2u);
  unsigned one[] = {1};
  m.LoadMappedDataMaps(m_table.data(), ".1", one, 1);
  EXPECT_EQ(m.Settings(), 2u);
  EXPECT_EQ(m.GetMappedSetting<COpSsData>(Talon::CVar("maptestLevel", Talon::COid(1)))
                ->GetData().GetIndex().GetIndexStream(),
            std::vector<unsigned char>{0});
}

TEST(InterfaceText, HexBytes) {
  EXPECT_EQ(Interface::HexBytes({0x1f, 0x00, 0xff}), "1f 0 ff ");
  EXPECT_EQ(Interface::HexBytes({}), "");
}

}  // namespace
