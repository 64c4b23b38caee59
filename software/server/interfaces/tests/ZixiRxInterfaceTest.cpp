// The Zixi input's logic on an in-memory data engine, with recording receivers in place of
// the plug-in's: the maps, the remote rows, settings acting per write, the receiver's life,
// the statistics and alarms, and polls racing rebuilds.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverFixture.h"
#include "RecordingReceiver.h"
#include "ZixiRemoteRowV.h"
#include "ZixiRxInterface.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CServerDataEngine.h"

using Talon::COid;
using Talon::CParam;

namespace {

typedef std::vector<std::string> Calls;

// One record serves all receivers made in a test. It collects their calls with a running number,
// as in "create#2", holds the last configuration and the status to report, and counts the
// receivers still alive.
typedef ReceiverRecord<Vireo::ZixiInputConfig_t, Vireo::ZixiInputStatus_t> ZixiRecord;
typedef RecordingReceiver<Vireo::ZixiTsInput, Vireo::ZixiInputConfig_t, Vireo::ZixiInputStatus_t> RecordingZixiInput;

// Build makes the interface with a creator that returns recording receivers, or null to act as a
// missing plug-in. Write calls HandleVars directly, while Set changes a variable in the engine
// that the interface follows. Tests compare m_Record's call list to see when a receiver was torn
// down and rebuilt, and Publish feeds counters through one status poll.
class ZixiRxInterfaceTest : public ReceiverFixture {
 protected:
  ZixiRxInterfaceTest() : ReceiverFixture(".8") {}
  void SetUp() override {
    ReceiverFixture::SetUp();
    // A fixed clock, so that the time stamp of a counter reset can be compared exactly.
    Set("datetimeNow", ".0", "2026-12-17 07:00:00");
  }
  void TearDown() override { m_Zixi.reset(); }
  void Build(bool plugin = true) {
    ZixiRxInterface::Creator_t creator = [this, plugin]() -> Vireo::ZixiTsInput* {
      // Returning null makes the interface run without any receiver.
      if (!plugin) return nullptr;
      m_Last = new RecordingZixiInput(m_Record);
      return m_Last;
    };
    // The new interface is constructed before the old one is destroyed. A test that needs the old
    // one gone first resets m_Zixi before calling this.
    m_Zixi.reset(new ZixiRxInterface(m_Engine, m_Schedule, creator));
  }
  // On eth0, enabled, remote 1 at 10.9.0.1:2077, the primary; the source change selects it.
  void BuildOnAir() {
    Build();
    Set("zixiinputNic", ".8", ".1");
    Set("inputsrcState", ".8", "1");
    // Not selected yet, so this is only stored. The receiver is made once, when the primary source
    // is set, which is why the call list starts with a single "create#1".
    Write("zixiinputremoteHost", "10.9.0.1", ".8.1");
    Set("inputPrimarySrc", ".0", ".8");
  }
  void Write(const std::string& label, const std::string& value, const std::string& inst = ".8") {
    // Bypasses the engine, so the engine's own value for the label is not set by this helper.
    m_Zixi->HandleVars(label, COid(inst), CParam(value));
  }
  void Publish(uint64_t dropped, uint64_t notRecovered) {
    {
      // The lock ends before the poll: the mutex is not recursive, and a poll that reads the
      // status under it would block forever.
      std::lock_guard<std::mutex> g(m_Record.lock);
      m_Record.status.droppedPackets = dropped;
      m_Record.status.notRecoveredPackets = notRecovered;
    }
    m_Zixi->UpdateZixiInputStatus();
  }

  ZixiRecord m_Record;
  // Not owned: points to the newest receiver, which the interface destroys at the next rebuild.
  // Read it only while no rebuild can happen.
  RecordingZixiInput* m_Last = nullptr;
  std::unique_ptr<ZixiRxInterface> m_Zixi;
};

}  // namespace

TEST(ZixiTranslate, MapsAsTables) {
  // 1 to 5 map to the value minus one; 0, 6 and -1 fall outside and give 0, the same result as 1.
  const std::pair<int, uint32_t> crypto[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 0}, {-1, 0}};
  for (const auto& c : crypto) EXPECT_EQ(Zixi::Translate(static_cast<ZixiCryptoMode_e>(c.first)), c.second) << c.first;
  const std::pair<int, uint32_t> bonding[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}};
  for (const auto& c : bonding) EXPECT_EQ(Zixi::Translate(static_cast<ZixiBondingMode_e>(c.first)), c.second);
  EXPECT_EQ(Zixi::Translate(ZIXI_PRIORITY_BACKUP), 1u);
  EXPECT_EQ(Zixi::Translate(static_cast<ZixiInterfacePriority_e>(3)), 0u);
  // The other direction adds one, so that 0 stays free for an unknown value. The loop runs past
  // the end of each enumeration: state 2 gives 3, state 3 gives 0, while error 4 still gives 5.
  for (uint32_t v = 0; v < 7; ++v) {
    EXPECT_EQ(Zixi::Translate(static_cast<Vireo::ZixiConnectionState_e>(v)), v <= 2 ? static_cast<int>(v + 1) : 0);
    EXPECT_EQ(Zixi::Translate(static_cast<Vireo::ZixiConnectionError_e>(v)), v <= 4 ? static_cast<int>(v + 1) : 0);
    EXPECT_EQ(Zixi::Translate(static_cast<Vireo::ZixiDecryptionState_e>(v)), v <= 2 ? static_cast<int>(v + 1) : 0);
  }
}

TEST_F(ZixiRxInterfaceTest, RemoteRowsAndTheirBounds) {
  LogCapture log("kestrel.zixirxinterface");
  Build();
  // The first start makes rows 8.1 and 8.2, loaded with their (unset) values.
  EXPECT_FALSE(m_Engine.GetVar(Talon::DB_AUTH_USER, "zixiinputremoteHost", COid(".8.2"), true).Val().IsNull());
  m_Zixi.reset();
  Build();  // a later start finds them
  Vireo::ZixiInputConfig_t c = m_Zixi->GetConfig();
  // A host at row 2 with no remote known appends two; its port stays the default.
  m_Zixi.reset(new ZixiRxInterface(m_Engine, m_Schedule, [] { return static_cast<Vireo::ZixiTsInput*>(nullptr); }));
  // How many remotes are known here depends on the rows found, so the expected size below is the
  // larger of this and 4.
  const size_t before = m_Zixi->GetConfig().remotes.size();
  // Row 4 is element 3 of the list, because rows count from 1. The list grows just far enough to
  // hold it.
  Write("zixiinputremoteHost", "encoder.studio", ".8.4");
  c = m_Zixi->GetConfig();
  ASSERT_EQ(c.remotes.size(), std::max<size_t>(before, 4));
  EXPECT_EQ(c.remotes[3].host, "encoder.studio");
  EXPECT_EQ(c.remotes[3].port, 2077);
  Write("zixiinputremotePort", "9000", ".8.4");
  EXPECT_EQ(m_Zixi->GetConfig().remotes[3].port, 9000);
  // Rows 0, 9 and a huge number never grow the list; each gives one warning.
  for (const char* row : {".8.0", ".8.9", ".8.4000000000", ".8.x"}) {
    log.Clear();
    // The row must be checked before the list is resized; 4000000000 would otherwise ask for that
    // many entries.
    Write("zixiinputremoteHost", "h", row);
    EXPECT_EQ(m_Zixi->GetConfig().remotes.size(), 4u) << row;
    EXPECT_EQ(log.Count("ignored"), 1u) << row;
  }
  // The row is the last part of the instance and must lie in 1 to 8. ".8" has only one part, so it
  // reads as row 8, while 9, 10 and an empty instance give 0, meaning no row.
  const std::pair<const char*, unsigned> rows[] = {{".8.1", 1}, {".8.8", 8}, {".8.9", 0}, {".8.10", 0}, {".8", 8}, {"", 0}};
  for (const auto& r : rows) EXPECT_EQ(ZixiRemoteRowV::RowOf(r.first), r.second) << r.first;
}

TEST_F(ZixiRxInterfaceTest, SettingsAndTheirMaps) {
  Build(false);
  // Each step starts from the one before. 2 switches the flag on and 1 switches it off; 0 keeps
  // what was there, so it gives true after 2 and false after 1.
  const std::pair<const char*, bool> tls[] = {{"2", true}, {"0", true}, {"3", true}, {"1", false}, {"0", false}, {"2", true}};
  for (const auto& t : tls) {
    Write("zixiinputIgnoreTlsCertError", t.first);
    EXPECT_EQ(m_Zixi->GetConfig().ignoreTlsCertError, t.second) << t.first;
  }
  // 5 is the last known mode; 6 is unknown and must switch back to none instead of keeping the
  // mode before it.
  Write("zixiinputDecryptionMode", "5");
  EXPECT_EQ(m_Zixi->GetConfig().decryptionMode, Vireo::ZixiCryptoOther);
  Write("zixiinputDecryptionMode", "6");
  EXPECT_EQ(m_Zixi->GetConfig().decryptionMode, Vireo::ZixiCryptoNone);
  Set("zixiinputDecryptionMode", ".8", "3");
  Set("zixiinputIgnoreTlsCertError", ".8", "0");
  Set("zixiinputNic", ".8", ".9");  // names no adapter: the first one is taken
  // Loads the settings from the engine, replacing what the direct writes above had stored in the
  // configuration.
  m_Zixi->Initialize();
  EXPECT_EQ(m_Zixi->GetConfig().decryptionMode, Vireo::ZixiCryptoAes192);
  EXPECT_FALSE(m_Zixi->GetConfig().ignoreTlsCertError);  // at start-up only 2 sets it
  EXPECT_EQ(Get("zixiinputNic"), ".1");
  EXPECT_EQ(m_Zixi->GetNic(), "eth0");
  Write("zixiinputNetwork", "2");
  EXPECT_EQ(m_Zixi->GetNic(), "eth1");
  // Choosing by network number also writes the adapter's row back, so both settings name the same
  // adapter.
  EXPECT_EQ(Get("zixiinputNic"), ".2");
}

TEST_F(ZixiRxInterfaceTest, SelectedWritesRebuildAndClearButNotAReset) {
  BuildOnAir();
  EXPECT_EQ(m_Record.Take(), (Calls{"create#1", "configure#1", "start#1"}));
  EXPECT_TRUE(m_Zixi->IsSelected());
  // Set to 0 first, so that the "1" read below can only come from the write.
  Set("inputClearBufferState", ".0", "0");
  Write("zixiinputStreamId", "same");
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#1", "destroy#1", "create#2", "configure#2", "start#2"}));
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
  Write("zixiinputStreamId", "same");  // an unchanged value still rebuilds
  // Five calls make one full rebuild: stop, destroy, create, configure, start.
  EXPECT_EQ(m_Record.Take().size(), 5u);
  Set("inputClearBufferState", ".0", "0");
  Write("zixiinputCountReset", "1");
  // A counter reset must not interrupt the stream, so there is neither a rebuild nor a buffer
  // clear.
  EXPECT_TRUE(m_Record.Take().empty());
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "0");
  EXPECT_EQ(Get("zixiinputLastCounterReset"), "2026-12-17 07:00:00");
  // Another source for the primary clears the selection: writes are stored only.
  Set("inputPrimarySrc", ".0", ".2");
  EXPECT_FALSE(m_Zixi->IsSelected());
  // Drops whatever the change of source itself caused, so that the next check sees only the write.
  m_Record.Take();
  Write("zixiinputMaxLatency", "700");
  EXPECT_TRUE(m_Record.Take().empty());
  EXPECT_EQ(m_Zixi->GetConfig().maxLatency, 700u);
}

TEST_F(ZixiRxInterfaceTest, PrimaryStreamsWhileTheBackupPlaysAndUnsetRemotesStayIdle) {
  LogCapture log("kestrel.zixirxinterface");
  BuildOnAir();
  Set("inputBackupSrc", ".0", ".2");
  // The other side is now on air, yet the forced update below must still configure and start the
  // primary.
  Set("inputInputActive", ".0", "2");
  m_Record.Take();
  m_Zixi->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#1", "destroy#1", "create#2", "configure#2", "start#2"}));
  Write("zixiinputremoteHost", "", ".8.1");
  m_Record.Take();
  log.Clear();
  m_Zixi->UpdateInput(true);
  // The receiver is created but neither configured nor started, as its only remote has no host.
  // The numbers also show that the host write made no receiver itself: #2 is still the one taken
  // down.
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#2", "destroy#2", "create#3"}));
  EXPECT_EQ(log.Count("no remote address"), 1u);
}

TEST_F(ZixiRxInterfaceTest, LossAlarmsRateAndZeroRecord) {
  Build(false);
  // What is published with no receiver at all. States read "1" because a raw 0 is published plus
  // one; counters read "0".
  const std::map<std::string, std::string> zero = {
      {"zixiinputConnectionState", "1"}, {"zixiinputConnectionError", "1"}, {"zixiinputDecryptionState", "1"},
      {"zixiinputReceivedPackets", "0"}, {"zixiinputDroppedPacketsStatus", "1"}, {"zixiinputRateExceedStatus", "1"},
      {"inputsrcLabel", "ZIXI"}, {"inputsrcId", "8"}};
  for (const auto& v : zero) EXPECT_EQ(Get(v.first), v.second) << v.first;
  m_Zixi.reset();
  BuildOnAir();
  // The alarm "2" means the counter rose since the last poll, not that it is above zero: 0 to 5
  // alarms, 5 to 5 does not, 5 to 7 does, and a fall from 7 to 3 does not. The second series is
  // shifted by one poll, so the two alarms are seen to work independently.
  const uint64_t dropped[] = {5, 5, 7, 7, 3};
  const uint64_t notRecovered[] = {0, 5, 5, 7, 7};
  const char* droppedStatus[] = {"2", "1", "2", "1", "1"};
  const char* notRecoveredStatus[] = {"1", "2", "1", "2", "1"};
  for (int i = 0; i < 5; ++i) {
    Publish(dropped[i], notRecovered[i]);
    EXPECT_EQ(Get("zixiinputDroppedPacketsStatus"), droppedStatus[i]) << i;
    EXPECT_EQ(Get("zixiinputNotRecoveredPacketsStatus"), notRecoveredStatus[i]) << i;
  }
  // The limit is 30 * 1024 * 1024 bits per second and is itself still normal; one bit more alarms.
  EXPECT_EQ(ZixiRxInterface::RateStatus(31457280), STATUS_NORMAL);
  EXPECT_EQ(ZixiRxInterface::RateStatus(31457281), STATUS_ALARM);
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    // One past the last known state, so it is published as 0.
    m_Record.status.connectionState = static_cast<Vireo::ZixiConnectionState_e>(3);
  }
  m_Zixi->UpdateZixiInputStatus();
  EXPECT_EQ(Get("zixiinputConnectionState"), "0");
  EXPECT_EQ(Get("zixiinputTsPacketsPerZixiPacket"), "0");
  m_Zixi->SubscribeTpPer(XP::INTERNAL::GetFunctorFactory(&ZixiRxInterface::UpdateTpPerZixi)
                             .Bind<&ZixiRxInterface::UpdateTpPerZixi>(m_Zixi.get()));
  // The receiver reports the count through the subscription; the variable changes only with the
  // separate publishing call that follows.
  m_Last->Count(7);
  m_Zixi->UpdateTpPerZixiVar();
  EXPECT_EQ(Get("zixiinputTsPacketsPerZixiPacket"), "7");
}

TEST_F(ZixiRxInterfaceTest, SecretsNeverLogged) {
  LogCapture log("kestrel.zixirxinterface");
  BuildOnAir();
  Write("zixiinputPassword", "pa55word-zixi");
  Write("zixiinputDecryptionKey", "0123456789abcdef0123456789abcdef");
  // Proves that the key reached the receiver, so its absence from the log is not just a lost
  // write.
  EXPECT_EQ(m_Record.config.decryptionKey, "0123456789abcdef0123456789abcdef");
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("pa55word-zixi"), std::string::npos) << line;
    // Searches for half of the key, so that a shortened print is caught too.
    EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
  }
}

TEST_F(ZixiRxInterfaceTest, RebuildsRaceStatusReads) {
  BuildOnAir();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    while (!stop) m_Zixi->UpdateZixiInputStatus();
  });
  readers.emplace_back([&] {
    while (!stop) m_Zixi->GetRxBitrate();
  });
  readers.emplace_back([&] {
    while (!stop) m_Zixi->HandleVars("zixiinputCountReset", COid(8), CParam("1"));
  });
  // Rebuilds on this thread while three others poll, read the bitrate and reset counters on the
  // same interface.
  for (int i = 0; i < 200; ++i) m_Zixi->UpdateInput(true);
  stop = true;
  // The readers use m_Zixi and must have ended before it is destroyed.
  for (std::thread& t : readers) t.join();
  m_Zixi.reset();
  // Every receiver created during the race was also destroyed.
  EXPECT_EQ(m_Record.alive, 0);
}
