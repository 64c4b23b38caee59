// The ZLTP input's logic on an in-memory data engine, with recording receivers in place of
// the plug-in's: the maps, the receiver's life, settings applied once per transaction, the
// statistics and alarms, and polls racing rebuilds.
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
#include "TxnExecuter.h"
#include "ZltpRxInterface.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CServerDataEngine.h"

using Talon::COid;
using Talon::CParam;

namespace {

typedef std::vector<std::string> Calls;

typedef ReceiverRecord<Vireo::ZltpInputConfig_t, Vireo::ZltpInputStatus_t> ZltpRecord;
typedef RecordingReceiver<Vireo::ZltpTsInput, Vireo::ZltpInputConfig_t, Vireo::ZltpInputStatus_t> RecordingZltpInput;

// Settings reach the interface in two ways. Write calls HandleVars directly and changes the stored
// configuration; Send goes through the engine as a client would, and the rebuild waits for
// EndTransaction. Set changes engine variables that the interface loads or follows, such as the
// source selection. The receivers log their calls to m_Record, whose list shows how often and in
// which order they were rebuilt.
class ZltpRxInterfaceTest : public ReceiverFixture {
 protected:
  ZltpRxInterfaceTest() : ReceiverFixture(".10") {}
  void SetUp() override {
    ReceiverFixture::SetUp();
    Set("datetimeNow", ".0", "2026-12-17 07:00:00");
    // Has a known value because the interface passes it on to the receiver's configuration.
    Set("unitSerialNumber", ".0", "SN0042");
  }
  void TearDown() override { m_Zltp.reset(); }
  void Build(bool plugin = true) {
    ZltpRxInterface::Creator_t creator = [this, plugin]() -> Vireo::ZltpTsInput* {
      if (!plugin) return nullptr;
      m_Last = new RecordingZltpInput(m_Record);
      return m_Last;
    };
    m_Zltp.reset(new ZltpRxInterface(m_Engine, m_Schedule, creator));
    // Registers the interface for the end of the transaction; without it ApplySettings would have
    // nothing to apply.
    m_Txn.AddOpExecuter(*m_Zltp);
  }
  // On eth0, enabled, calling 10.9.0.1:9000, on air as the primary.
  void BuildOnAir() {
    Build();
    // These settings are only placed in the engine; the interface picks them up when the source
    // selection below makes it initialize. All must therefore be set before that line, and the
    // result is one receiver, started once.
    Set("zltpinputNic", ".10", ".1");
    Set("inputsrcState", ".10", "1");
    Set("zltpinputRemoteIpAddress", ".10", "10.9.0.1");
    Set("zltpinputRemotePort", ".10", "9000");
    Set("zltpinputKey", ".10", "s3cret-key");
    Set("inputPrimarySrc", ".0", ".10");  // runs Initialize
  }
  // Needs no engine operation, so the engine's stored value is not changed by this helper.
  void Write(const std::string& label, const std::string& value) { m_Zltp->HandleVars(label, COid(10), CParam(value)); }
  // A client write: ExecuteOp records it in the cache and hands it to HandleOps.
  Talon::CRet Send(const std::string& label, const std::string& value) {
    return m_Engine.SendOp("talon.uigate", label, COid(10), CParam(value));
  }
  // Plays the end of a client's transaction, the point where collected settings take effect.
  void EndTransaction() { m_Txn.ApplySettings(); }
  void Publish(uint64_t lost, uint64_t dropped = 0) {
    {
      // Released before the poll, since a status read that takes this non-recursive mutex on the
      // same thread would never return.
      std::lock_guard<std::mutex> g(m_Record.lock);
      m_Record.status.lostPackets = lost;
      m_Record.status.droppedPackets = dropped;
    }
    m_Zltp->UpdateZltpInputStatus();
  }

  ZltpRecord m_Record;
  // Belongs to the interface and is valid only until the next rebuild; tests use it to feed
  // packets and counts to the current receiver.
  RecordingZltpInput* m_Last = nullptr;
  TxnExecuter m_Txn;
  std::unique_ptr<ZltpRxInterface> m_Zltp;
};

}  // namespace

TEST(ZltpTranslate, MapsAsTables) {
  // 8 is a real choice meaning no buffering time, so its 0 must not be mistaken for unset. Codes
  // outside 1 to 8 fall back to 1000, the same as code 5.
  const std::pair<int, uint32_t> bufferTimes[] = {{1, 125},  {2, 250},  {3, 500}, {4, 750},  {5, 1000}, {6, 2000},
                                                  {7, 4000}, {8, 0},    {9, 1000}, {0, 1000}, {10, 1000}, {-1, 1000}};
  for (const auto& c : bufferTimes) EXPECT_EQ(Zltp::Translate(static_cast<ZltpBufferTime_e>(c.first)), c.second) << c.first;
  // Leaves out 2, whose results are checked by name below. Of these values only 1 gives listen and
  // required authorization, and only 3 gives the longer key; the rest fall back to the defaults.
  for (int v : {0, 1, 3, 4}) {
    EXPECT_EQ(Zltp::Translate(static_cast<ZltpMode_e>(v)), Vireo::ZltpModeDefault);
    EXPECT_EQ(Zltp::Translate(static_cast<ZltpConnectMode_e>(v)), v == 1 ? Vireo::ZltpConnectListen : Vireo::ZltpConnectCall);
    EXPECT_EQ(Zltp::Translate(static_cast<ZltpAuthorization_e>(v)),
              v == 1 ? Vireo::ZltpAuthorizationRequired : Vireo::ZltpAuthorizationNone);
    EXPECT_EQ(Zltp::Translate(static_cast<ZltpEncryptionMode_e>(v)),
              v == 3 ? Vireo::ZltpEncryptionAes256 : Vireo::ZltpEncryptionNone);
  }
  EXPECT_EQ(Zltp::Translate(ZLTP_MODE_FEC), Vireo::ZltpModeAlternate);
  EXPECT_EQ(Zltp::Translate(ZLTP_CONNECT_CALL), Vireo::ZltpConnectCall);
  EXPECT_EQ(Zltp::Translate(ZLTP_ENCRYPTION_AES128), Vireo::ZltpEncryptionAes128);
  EXPECT_EQ(Zltp::Translate(ZLTP_ENCRYPTION_AES256), Vireo::ZltpEncryptionAes256);
  // From the plug-in: each value plus one, an unknown one 0.
  for (uint32_t v = 0; v < 7; ++v) {
    // For example, state 2 gives 3 and state 3 gives 0, while error 4 still gives 5.
    EXPECT_EQ(Zltp::Translate(static_cast<Vireo::ZltpConnectionState_e>(v)), v <= 2 ? static_cast<int>(v + 1) : 0);
    EXPECT_EQ(Zltp::Translate(static_cast<Vireo::ZltpConnectionError_e>(v)), v <= 4 ? static_cast<int>(v + 1) : 0);
    EXPECT_EQ(Zltp::Translate(static_cast<Vireo::ZltpEncryptionMode_e>(v)), v <= 2 ? static_cast<int>(v + 1) : 0);
  }
  // Adding one to the largest 32-bit value wraps to 0, so it must come out as unknown like the
  // others.
  EXPECT_EQ(Zltp::Translate(static_cast<Vireo::ZltpConnectionState_e>(0xFFFFFFFFu)), 0);
}

TEST_F(ZltpRxInterfaceTest, DeclaresItsEntryAndPublishesTheAbsentReceiver) {
  Build(false);  // no plug-in: the input stays absent
  EXPECT_EQ(Get("inputsrcLabel"), "WRB-Server");
  EXPECT_EQ(Get("inputsrcId"), "10");
  EXPECT_EQ(Get("zltpinputRateExceedStatus"), "1");
  // With no receiver the states read "1", which is raw 0 plus one, and the counters and address
  // read as zeros.
  const std::map<std::string, std::string> zero = {
      {"zltpinputConnectionState", "1"}, {"zltpinputConnectionError", "1"}, {"zltpinputRemoteIpAddressStatus", "0.0.0.0"},
      {"zltpinputRemotePortStatus", "0"}, {"zltpinputLostStatus", "1"},     {"zltpinputTsPacketsPerZltpPacket", "0"},
      {"zltpinputReceivedPackets", "0"}, {"zltpinputTimeNow", "0"}};
  for (const auto& v : zero) EXPECT_EQ(Get(v.first), v.second) << v.first;
  Set("zltpinputNic", ".10", ".1");
  Set("inputsrcState", ".10", "1");
  Set("inputPrimarySrc", ".0", ".10");
  // Enabled, with an adapter and selected: all it lacks is the plug-in, and the creator's null is
  // accepted without a failure.
  EXPECT_FALSE(m_Zltp->HasReceiver());
  EXPECT_EQ(m_Zltp->GetZltpInputBitrate(), 0u);
  Write("zltpinputCountReset", "1");
  // The reset is stamped even with no receiver to reset.
  EXPECT_EQ(Get("zltpinputLastCounterReset"), "2026-12-17 07:00:00");
  EXPECT_EQ(Get("zltpinputLostStatus"), "1");
}

TEST_F(ZltpRxInterfaceTest, SettingsReachTheReceiverThroughTheMaps) {
  BuildOnAir();
  // A copy of what the receiver was configured with, not of the interface's own settings.
  const Vireo::ZltpInputConfig_t c = m_Record.config;
  EXPECT_EQ(c.remoteIp.GetIp(), "10.9.0.1");
  EXPECT_EQ(c.remotePort, 9000);
  // The local address and the interface name both come from the adapter that row .1 selects.
  EXPECT_EQ(c.localIp.GetIp(), "10.1.0.1");
  EXPECT_EQ(c.interfaceName, "eth0");
  EXPECT_EQ(c.serialNumber, "SN0042");
  EXPECT_EQ(c.key, "s3cret-key");
  EXPECT_EQ(c.bufferTime, 1000u);  // unset reads 0, which maps to the default
  EXPECT_EQ(c.connectMode, Vireo::ZltpConnectCall);
  struct Case {
    const char* label;
    const char* value;
    std::function<uint32_t(const Vireo::ZltpInputConfig_t&)> field;
    uint32_t expected;
  };
  // Rows run in order on one interface. Following mode 2 with 3, or connect mode 1 with 0, shows
  // that a value outside the known ones replaces the earlier setting instead of keeping it. "abc"
  // is no number and ends as no authorization.
  const Case cases[] = {
      {"zltpinputBufferTime", "8", [](const Vireo::ZltpInputConfig_t& x) { return x.bufferTime; }, 0},
      {"zltpinputBufferTime", "3", [](const Vireo::ZltpInputConfig_t& x) { return x.bufferTime; }, 500},
      {"zltpinputMode", "2", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.mode); }, 1},
      {"zltpinputMode", "3", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.mode); }, 0},
      {"zltpinputConnectMode", "1", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.connectMode); }, 0},
      {"zltpinputConnectMode", "0", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.connectMode); }, 1},
      {"zltpinputEncryptionMode", "3", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.encryptionMode); }, 2},
      {"zltpinputAuthorization", "1", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.authorization); }, 1},
      {"zltpinputAuthorization", "abc", [](const Vireo::ZltpInputConfig_t& x) { return uint32_t(x.authorization); }, 0},
      {"zltpinputConnectionTimeout", "700", [](const Vireo::ZltpInputConfig_t& x) { return x.connectionTimeout; }, 700},
      {"zltpinputBandWidth", "5000", [](const Vireo::ZltpInputConfig_t& x) { return x.nicBandwidth; }, 5000},
  };
  for (const Case& k : cases) {
    Write(k.label, k.value);
    // A write only marks the interface for a rebuild. As no transaction ends in this loop, the
    // flag stays set from the first row on.
    EXPECT_TRUE(m_Zltp->IsDirty());
    // Reads the interface's own configuration, which changes at once; the receiver gets it only
    // with the next rebuild.
    EXPECT_EQ(k.field(m_Zltp->GetConfig()), k.expected) << k.label << " " << k.value;
  }
  // Network 2 (or any non-1) takes eth1 and writes its row back.
  Write("zltpinputNetwork", "true");
  EXPECT_EQ(m_Zltp->GetNic(), "eth0");
  Write("zltpinputNetwork", "x");
  EXPECT_EQ(m_Zltp->GetNic(), "eth1");
  EXPECT_EQ(m_Zltp->GetConfig().interfaceName, "eth1");
  EXPECT_EQ(Get("zltpinputNic"), ".2");
}

TEST_F(ZltpRxInterfaceTest, ReceiverLifeFollowsStateLinkAndSelection) {
  BuildOnAir();
  // The settings loaded before selection lead to a single creation and start, not one for each
  // setting.
  EXPECT_EQ(m_Record.Take(), (Calls{"create#1", "configure#1", "start#1"}));
  // Every forced update rebuilds.
  m_Zltp->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#1", "destroy#1", "create#2", "configure#2", "start#2"}));
  // Primary while the backup is on air: still streams, so its return is seen.
  Set("inputBackupSrc", ".0", ".2");
  Set("inputInputActive", ".0", "2");
  // Drops the calls caused by the source changes, so the list below holds the forced update alone.
  m_Record.Take();
  m_Zltp->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#2", "destroy#2", "create#3", "configure#3", "start#3"}));
  // Neither primary nor on air: created and subscribed, never configured.
  Set("inputPrimarySrc", ".0", ".2");
  m_Record.Take();
  m_Zltp->UpdateInput(true);
  // The new receiver stays idle: no configure and no start follow its creation.
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#3", "destroy#3", "create#4"}));
  // The link going down tears it down; disabled, nothing is made.
  m_Zltp->SetLinkStatus(static_cast<LinkStatus_e>(0));
  m_Zltp->UpdateInput(true);
  // Receiver 4 was never started, and it is still stopped before it is destroyed.
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#4", "destroy#4"}));
  EXPECT_EQ(Get("zltpinputLinkStatus"), "0");
  // Brings the link back, so that the disabled state is the one remaining reason for making no
  // receiver.
  m_Zltp->SetLinkStatus(LINK_STATUS_UP);
  m_Zltp->SetReceiveState(ENABLE_DISABLED);
  m_Zltp->UpdateInput(true);
  EXPECT_TRUE(m_Record.Take().empty());
  EXPECT_EQ(m_Record.alive, 0);
}

TEST_F(ZltpRxInterfaceTest, UnsetRemoteStaysIdleWithOneWarning) {
  LogCapture log("kestrel.zltprxinterface");
  BuildOnAir();
  for (const std::pair<const char*, const char*>& unset : {std::make_pair("zltpinputRemoteIpAddress", ""),
                                                           std::make_pair("zltpinputRemotePort", "0")}) {
    // Restores both halves of the remote address on each pass, so that only the one under test is
    // missing.
    Write("zltpinputRemoteIpAddress", "10.9.0.1");
    Write("zltpinputRemotePort", "9000");
    Write(unset.first, unset.second);
    m_Record.Take();
    // Clears the log after the writes, so the single warning counted below belongs to the forced
    // update.
    log.Clear();
    m_Zltp->UpdateInput(true);
    const Calls calls = m_Record.Take();
    ASSERT_EQ(calls.size(), 3u) << unset.first;  // stop, destroy, create: no configure, no start
    // Checks only the start of the text, because the receiver's number differs between the two
    // passes.
    EXPECT_EQ(calls.back().rfind("create#", 0), 0u);
    EXPECT_EQ(log.Count("no remote address"), 1u);
  }
}

TEST_F(ZltpRxInterfaceTest, OneRebuildPerTransactionAndNoneForACounterReset) {
  BuildOnAir();
  m_Record.Take();
  // Start from 0, so that a "1" at the end proves the clear was requested by this transaction.
  Set("inputClearBufferState", ".0", "0");
  // Three settings in one transaction: one rebuild, one buffer clear, at its end.
  EXPECT_TRUE(Send("zltpinputRemotePort", "9001").Success());
  EXPECT_TRUE(Send("zltpinputBufferTime", "2").Success());
  EXPECT_TRUE(Send("zltpinputMode", "2").Success());
  // The three writes are accepted but the running receiver has not been touched yet.
  EXPECT_TRUE(m_Record.Take().empty());
  EndTransaction();
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#1", "destroy#1", "create#2", "configure#2", "start#2"}));
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
  EXPECT_EQ(m_Record.config.remotePort, 9001);
  // Buffer time 2 stands for 250, which shows that the settings written earlier in the transaction
  // came along with the rebuild.
  EXPECT_EQ(m_Record.config.bufferTime, 250u);
  // A counter reset alone neither rebuilds the session nor clears the buffers.
  Set("inputClearBufferState", ".0", "0");
  EXPECT_TRUE(Send("zltpinputCountReset", "1").Success());
  EndTransaction();
  // Ending the transaction finds nothing to apply, because a reset does not mark the settings as
  // changed.
  EXPECT_TRUE(m_Record.Take().empty());
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "0");
  EXPECT_EQ(Get("zltpinputLastCounterReset"), "2026-12-17 07:00:00");
}

TEST_F(ZltpRxInterfaceTest, SelectionFlag) {
  Build();
  Set("zltpinputNic", ".1", ".1");
  // Neither source names this input yet, so switching the active side cannot select it.
  Set("inputInputActive", ".0", "2");  // the side alone does nothing
  EXPECT_FALSE(m_Zltp->IsSelected());
  Set("inputBackupSrc", ".0", ".10");
  EXPECT_TRUE(m_Zltp->IsSelected());
  EXPECT_EQ(Get("zltpinputNic"), ".1");  // Initialize ran: the NIC checked against the table
  Set("inputPrimarySrc", ".0", ".6");  // any other source clears it, even with the backup still ZLTP
  EXPECT_FALSE(m_Zltp->IsSelected());
}

TEST_F(ZltpRxInterfaceTest, LostAndRateAlarmsAndTheReset) {
  BuildOnAir();
  // Each pair is a polled count and the expected alarm. Only a rise since the poll before gives
  // "2": 0 to 5 and 5 to 7 do, while a repeated 5 and the drop to 3 give "1".
  const std::pair<uint64_t, const char*> lost[] = {{0, "1"}, {5, "2"}, {5, "1"}, {7, "2"}, {3, "1"}};
  for (const auto& l : lost) {
    Publish(l.first);
    EXPECT_EQ(Get("zltpinputLostStatus"), l.second) << l.first;
    EXPECT_EQ(Get("zltpinputLostPackets"), std::to_string(l.first));
  }
  // The limit, 30 * 1024 * 1024, is still normal; the alarm starts one above it.
  EXPECT_EQ(ZltpRxInterface::RateStatus(31457280), STATUS_NORMAL);
  EXPECT_EQ(ZltpRxInterface::RateStatus(31457281), STATUS_ALARM);
  m_Last->Feed(100);
  // Reading the bitrate also publishes the rate status, which is why no poll is needed before the
  // check below.
  const uint64_t bitrate = m_Zltp->GetZltpInputBitrate();
  EXPECT_GT(bitrate, 0u);
  // The measured rate depends on timing, so the expected status is worked out from the same
  // reading, not written as a fixed value.
  EXPECT_EQ(Get("zltpinputRateExceedStatus"), std::to_string(static_cast<int>(ZltpRxInterface::RateStatus(bitrate))));
  // The count of packets per datagram comes back through the selection's hand-over.
  m_Zltp->SubscribeTpPer(
      XP::INTERNAL::GetFunctorFactory(&ZltpRxInterface::UpdateTpPerZltp).Bind<&ZltpRxInterface::UpdateTpPerZltp>(m_Zltp.get()));
  m_Last->Count(7);
  // This poll writes the count of 7 reported just before into its variable, and sets the lost
  // counter to 9 for the reset check.
  Publish(9);
  EXPECT_EQ(Get("zltpinputTsPacketsPerZltpPacket"), "7");
  // The reset publishes what the receiver read before clearing, then the stamp.
  Send("zltpinputCountReset", "1");
  EXPECT_EQ(Get("zltpinputLostPackets"), "9");
  // After the reset the counter falls from 9 to 0, which is no rise and so must not alarm.
  Publish(0);
  EXPECT_EQ(Get("zltpinputLostPackets"), "0");
  EXPECT_EQ(Get("zltpinputLostStatus"), "1");
}

TEST_F(ZltpRxInterfaceTest, KeyNeverLogged) {
  LogCapture log("kestrel.zltprxinterface");
  BuildOnAir();
  Send("zltpinputKey", "An0ther-key");
  // The new key reaches the receiver only with the rebuild made here.
  EndTransaction();
  // Without this check, a key that was never applied would also leave the log free of it.
  EXPECT_EQ(m_Record.config.key, "An0ther-key");
  // Looks for both keys: the one loaded at selection and the one sent afterwards.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret-key"), std::string::npos) << line;
    EXPECT_EQ(line.find("An0ther-key"), std::string::npos) << line;
  }
}

// Rebuilds against polls, resets and bitrate reads on other threads: no receiver is used
// after it is gone (ASan), none is left behind.
TEST_F(ZltpRxInterfaceTest, RebuildsRaceStatusReads) {
  BuildOnAir();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    while (!stop) m_Zltp->UpdateZltpInputStatus();
  });
  readers.emplace_back([&] {
    while (!stop) m_Zltp->GetZltpInputBitrate();
  });
  readers.emplace_back([&] {
    while (!stop) m_Zltp->HandleVars("zltpinputCountReset", COid(10), CParam("1"));
  });
  // 200 forced rebuilds on this thread, each replacing the receiver that the other three threads
  // are using through the interface.
  for (int i = 0; i < 200; ++i) m_Zltp->UpdateInput(true);
  stop = true;
  // Joined before the interface is destroyed, since all three threads call into it.
  for (std::thread& t : readers) t.join();
  m_Zltp.reset();
  // The last receiver goes with the interface, so creations and destructions must balance to zero.
  EXPECT_EQ(m_Record.alive, 0);
}
