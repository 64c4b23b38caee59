// The FPGA MPEG-over-IP output: the programming of a transmit channel (order and values),
// the adapter choice, the receiver monitor's coupling, the status, and its threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "InputFpgaHal.h"
#include "IpTxFixture.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Settings_t;

// A multicast RTP output on eth0 with 5 x 5 FEC columns and rows, switched on.
const Settings_t kMulticastEth0 = {{"mpegiptxNic", IpTxFixture::kEth0},
                                   {"mpegiptxDestinationIp", "239.1.2.3"},
                                   {"mpegiptxDestinationPort", "5004"},
                                   {"mpegiptxSourcePort", "4000"},
                                   {"mpegiptxIpEncapsulation", "2"},
                                   {"mpegiptxfecState", "3"},
                                   {"mpegiptxfecColumns", "5"},
                                   {"mpegiptxfecRows", "5"},
                                   {"outputTransmitType", "1"},
                                   {"outputState", "1"}};

class IpTxInterfaceTest : public IpTxFixture {};

TEST_F(IpTxInterfaceTest, OneProgrammingSwitchesBothChannelsOffWritesEveryFieldWithFecUnderResetThenOn) {
  Build(kMulticastEth0);
  m_Mem.Clear();
  m_IpTx->SetOutputState(ENABLE_ENABLED);
  const std::vector<std::string> expected = {
      "W 700 0",        "W 800 0",        "W 704 0",        "W 804 0",         // both off, no custom header
      "W 701 7",                                                               // auto: the MPEG/IP input's 7
      "W 707 11",       "W 708 22334455",                                      // eth0's MAC
      "W 705 A010001",                                                         // eth0's address
      "W 706 FA0",      "W 702 1",                                             // source port, RTP
      "W 709 EF010203", "W 70A 138C",     "W 70B 100",      "W 70C 5E010203",  // destination
      "W 730 1",        "W 731 3",        "W 733 5",        "W 732 5",         // FEC under reset
      "W 730 0",        "W 700 1"};                                            // reset off, on
  EXPECT_EQ(m_Mem.Writes(), expected);
}

TEST_F(IpTxInterfaceTest, TheAdapterNameChoosesTheChannel) {
  struct Case {
    const char* nic;
    bool eth0On;
    bool eth1On;
  } cases[] = {{kEth0, true, false}, {kEth1, false, true}, {".9.9.9.9.9.9", false, false}};
  AddAdapter(".9.9.9.9.9.9", "wlan0", "10.9.0.1", 2);
  for (const Case& c : cases) {
    Settings_t stored = kMulticastEth0;
    stored[0].second = c.nic;
    Build(stored);
    EXPECT_EQ(ChannelOn(kEth0Base), c.eth0On) << c.nic;
    EXPECT_EQ(ChannelOn(kEth1Base), c.eth1On) << c.nic;
    m_IpTx.reset();
    m_Txn.Clear();
  }
}

TEST_F(IpTxInterfaceTest, PacketsPerDatagramFollowTheModeAndTheActiveInput) {
  struct Case {
    const char* mode;
    const char* manual;
    const char* primary;
    const char* received;
    unsigned int programmed;
  } cases[] = {
      {"1", "3", ".2", "0", 7},  // the MPEG/IP input counts none yet
      {"1", "3", ".2", "4", 4},  // follows the input
      {"1", "3", ".6", "4", 7},  // SRT: the default
      {"2", "0", ".2", "4", 0},  // manual, as written
      {"2", "3", ".2", "4", 3},
  };
  for (const Case& c : cases) {
    Set("inputPrimarySrc", ".0", c.primary);
    Set("mpegiprxTsPacketsPerIpPacket", ".2", c.received);
    Settings_t stored = kMulticastEth0;
    stored.push_back({"mpegiptxTsPacketsMode", c.mode});
    stored.push_back({"mpegiptxTsPackets", c.manual});
    Build(stored);
    EXPECT_EQ(m_Mem.Value(kEth0Base + 1), c.programmed) << c.mode << " " << c.primary << " " << c.received;
    m_IpTx.reset();
    m_Txn.Clear();
  }
}

TEST_F(IpTxInterfaceTest, ReceivedPacketCountReprogramsOnlyInAutoMode) {
  Build(kMulticastEth0);
  Set("mpegiprxTsPacketsPerIpPacket", ".2", "4");
  EXPECT_EQ(m_Mem.Value(kEth0Base + 1), 4u);
  ASSERT_TRUE(Write({{"mpegiptxTsPacketsMode", "2"}, {"mpegiptxTsPackets", "2"}}));
  EXPECT_EQ(m_Mem.Value(kEth0Base + 1), 2u);
  Set("mpegiprxTsPacketsPerIpPacket", ".2", "5");
  EXPECT_EQ(m_Mem.Value(kEth0Base + 1), 2u);
}

TEST_F(IpTxInterfaceTest, ManualAddressesAndEncapsulation) {
  Build(kMulticastEth0);
  ASSERT_TRUE(Write({{"mpegiptxSourceIpMode", "2"},
                     {"mpegiptxSourceIp", "192.0.2.7"},
                     {"mpegiptxSourceMacMode", "2"},
                     {"mpegiptxSourceMac", "02:00:00:00:00:09"},
                     {"mpegiptxIpEncapsulation", "1"}}));
  EXPECT_EQ(m_Mem.Value(kEth0Base + 5), 0xC0000207u);
  EXPECT_EQ(m_Mem.Value(kEth0Base + 7), 0x0200u);
  EXPECT_EQ(m_Mem.Value(kEth0Base + 8), 9u);
  EXPECT_EQ(m_Mem.Value(kEth0Base + 2), 0u);  // UDP
  // A MAC text the model's pattern refuses changes nothing; a stored one that does not parse
  // keeps the previous MAC.
  EXPECT_FALSE(Write({{"mpegiptxSourceMac", "zz"}}));
  m_IpTx->HandleVars("mpegiptxSourceMac", Talon::COid(0), Talon::CParam("nonsense"));
  m_IpTx->SetOutputState(ENABLE_ENABLED);
  EXPECT_EQ(m_Mem.Value(kEth0Base + 8), 9u);
}

TEST_F(IpTxInterfaceTest, MulticastGroupsMapToTheirMac) {
  Build(kMulticastEth0);
  const std::pair<const char*, const char*> cases[] = {{"239.255.255.250", "01:00:5E:7F:FF:FA"},
                                                        {"224.129.2.3", "01:00:5E:01:02:03"},
                                                        {"239.1.2.3", "01:00:5E:01:02:03"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Write({{"mpegiptxDestinationIp", c.first}}));
    EXPECT_EQ(Mac(kEth0Base, m_Mem), c.second) << c.first;
    EXPECT_TRUE(ChannelOn(kEth0Base)) << c.first;
  }
}

TEST_F(IpTxInterfaceTest, FecResetIsSetAroundTheFecFields) {
  Build(kMulticastEth0);
  m_Mem.Clear();
  ASSERT_TRUE(Write({{"mpegiptxfecColumns", "10"}, {"mpegiptxfecRows", "10"}}));
  std::vector<std::string> fec;
  for (const std::string& w : m_Mem.Writes())
    if (w.compare(0, 4, "W 73") == 0) fec.push_back(w);
  EXPECT_EQ(fec, (std::vector<std::string>{"W 730 1", "W 731 3", "W 733 A", "W 732 A", "W 730 0"}));
  // The validator refuses more than 100 cells; nothing is programmed.
  m_Mem.Clear();
  EXPECT_FALSE(Write({{"mpegiptxfecColumns", "11"}, {"mpegiptxfecRows", "10"}}));
  EXPECT_TRUE(m_Mem.Writes().empty());
}

TEST_F(IpTxInterfaceTest, TheStreamIdMonitorFollowsTheActiveInput) {
  Build(kMulticastEth0);
  struct Case {
    const char* primary;
    const char* rxNic;
    InputId_e input;
    InputFpgaHal::PortSelection_e port;

  } cases[] = {{".2", kEth1, INPUT_MPEGIP, InputFpgaHal::PORT_1},
               {".2", kEth0, INPUT_MPEGIP, InputFpgaHal::PORT_0},
               {".6", kEth1, INPUT_SRT, InputFpgaHal::PORT_0}};
  for (const Case& c : cases) {
    Set("mpegiprxNic", ".2", c.rxNic);
    Set("inputPrimarySrc", ".0", c.primary);
    EXPECT_EQ(m_Mem.Value(0xA31) & 0xFF, InputFpgaHal::StreamId(c.input, c.port)) << c.primary << c.rxNic;
  }
}

TEST_F(IpTxInterfaceTest, TheAdapterIsChosenByNetworkOrInstanceAndEachFollowsTheOther) {
  Build();
  EXPECT_EQ(Get("mpegiptxNic", ".0"), kEth0);  // the adapter with index 0
  ASSERT_TRUE(Write({{"mpegiptxNetwork", "2"}}));
  EXPECT_EQ(Get("mpegiptxNic", ".0"), kEth1);
  EXPECT_EQ(m_IpTx->GetStreamInfo().applied.nicName, "eth1");
  ASSERT_TRUE(Write({{"mpegiptxNic", kEth0}}));
  EXPECT_EQ(Get("mpegiptxNetwork", ".0"), "1");
  EXPECT_EQ(m_IpTx->GetStreamInfo().applied.nicName, "eth0");
  // The chosen adapter's new address is the source at once.
  Set("networkadapterIpAddress", kEth0, "10.1.0.9");
  EXPECT_EQ(m_Mem.Value(kEth0Base + 5), 0x0A010009u);
}

TEST_F(IpTxInterfaceTest, AStoredAdapterThatIsGoneGivesWayToTheFirstRow) {
  Build({{"mpegiptxNic", ".7.7.7.7.7.7"}, {"mpegiptxNetwork", "2"}});
  EXPECT_EQ(Get("mpegiptxNic", ".0"), kEth0);
  EXPECT_EQ(Get("mpegiptxNetwork", ".0"), "1");
}

// --- unicast and the receiver monitor ------------------------------------------------------

TEST_F(IpTxInterfaceTest, AUnicastChannelStartsOnceItsReceiverIsFound) {
  Settings_t stored = kMulticastEth0;
  stored[1].second = "10.1.0.2";
  Build(stored);
  EXPECT_FALSE(ChannelOn(kEth0Base));
  EXPECT_TRUE(m_IpTx->GetReceiverMonitor().IsRunning());
  EXPECT_EQ(m_IpTx->GetReceiverMonitor().GetConfig().nicName, "eth0");
  Discover(0);  // nobody answers yet
  EXPECT_FALSE(ChannelOn(kEth0Base));
  Discover(0x020000000042ULL);
  EXPECT_TRUE(ChannelOn(kEth0Base));
  EXPECT_EQ(Mac(kEth0Base, m_Mem), "02:00:00:00:00:42");
}

// A lost receiver keeps its frames (the last MAC), but is no longer reported as found.
TEST_F(IpTxInterfaceTest, ALostReceiverIsReportedNotFoundWhileTheChannelKeepsSending) {
  Settings_t stored = kMulticastEth0;
  stored[1].second = "10.1.0.2";
  Build(stored);
  Set("outputTransmitType", ".0", "1");
  m_Mem.Preset(0xA78, 100);
  Discover(0x020000000042ULL);
  m_IpTx->UpdateStatus();
  EXPECT_EQ(Get("mpegiptxUnicastReceiverNotFound", ".0"), "1");
  Discover(0);
  EXPECT_TRUE(ChannelOn(kEth0Base));
  m_IpTx->UpdateStatus();
  EXPECT_EQ(Get("mpegiptxUnicastReceiverNotFound", ".0"), "2");
  EXPECT_EQ(Get("mpegiptxReceiverMac", ".0"), "02:00:00:00:00:42");
  EXPECT_EQ(Get("outputBitrate", ".0"), "150400");
  // An unrelated programming keeps it lost; the receiver's return clears it.
  ASSERT_TRUE(Write({{"mpegiptxDestinationPort", "5006"}}));
  m_IpTx->UpdateStatus();
  EXPECT_EQ(Get("mpegiptxUnicastReceiverNotFound", ".0"), "2");
  Discover(0x020000000042ULL);
  m_IpTx->UpdateStatus();
  EXPECT_EQ(Get("mpegiptxUnicastReceiverNotFound", ".0"), "1");
}

// Writing the destination again with its own value must not drop the receiver's MAC: the
// next unrelated programming would switch the channel off for a search period.
TEST_F(IpTxInterfaceTest, RewritingTheSameDestinationKeepsTheReceiversMac) {
  Settings_t stored = kMulticastEth0;
  stored[1].second = "10.1.0.2";
  Build(stored);
  Discover(0x020000000042ULL);
  ASSERT_TRUE(ChannelOn(kEth0Base));
  ASSERT_TRUE(Write({{"mpegiptxDestinationIp", "10.1.0.2"}}));
  m_IpTx->SetOutputState(ENABLE_ENABLED);
  EXPECT_TRUE(ChannelOn(kEth0Base));
  EXPECT_EQ(Mac(kEth0Base, m_Mem), "02:00:00:00:00:42");
  // A new destination is searched for from scratch.
  ASSERT_TRUE(Write({{"mpegiptxDestinationIp", "10.1.0.3"}}));
  EXPECT_FALSE(ChannelOn(kEth0Base));
  EXPECT_EQ(Mac(kEth0Base, m_Mem), "00:00:00:00:00:00");
}

TEST_F(IpTxInterfaceTest, SwitchingOffAndOn) {
  Build(kMulticastEth0);
  m_IpTx->SetOutputState(ENABLE_DISABLED);
  EXPECT_FALSE(ChannelOn(kEth0Base));
  EXPECT_FALSE(ChannelOn(kEth1Base));
  m_IpTx->SetOutputState(ENABLE_ENABLED);
  EXPECT_TRUE(ChannelOn(kEth0Base));
  // 255.255.255.255 is neither multicast nor searched for: on with the MAC it has.
  ASSERT_TRUE(Write({{"mpegiptxDestinationIp", "255.255.255.255"}}));
  EXPECT_TRUE(ChannelOn(kEth0Base));
  EXPECT_FALSE(m_IpTx->GetReceiverMonitor().IsRunning());
}

// --- status ----------------------------------------------------------------------------------

TEST_F(IpTxInterfaceTest, StatusFollowsTheDestinationTheTypeTheStateAndTheInput) {
  struct Case {
    const char* destination;
    const char* type;
    const char* state;
    const char* primary;
    const char* mode;
    const char* mac;
    const char* notFound;
    const char* bitrate;   // "" when left alone
    const char* presence;
  } cases[] = {
      {"239.1.2.3", "1", "1", ".2", "1", "01:00:5E:01:02:03", "1", "150400", "1"},
      {"10.1.0.2", "1", "1", ".2", "2", "00:00:00:00:00:00", "2", "0", "2"},
      {"239.1.2.3", "2", "1", ".2", "1", "01:00:5E:01:02:03", "1", "", ""},
      {"239.1.2.3", "1", "1", ".1", "1", "01:00:5E:01:02:03", "1", "0", "2"},
      {"239.1.2.3", "1", "2", ".2", "1", "01:00:5E:01:02:03", "1", "0", "2"},
      {"239.1.2.3", "1", "1", ".8", "1", "01:00:5E:01:02:03", "1", "150400", "1"},
  };
  m_Mem.Preset(0xA78, 100);
  for (const Case& c : cases) {
    Set("outputBitrate", ".0", "");
    Set("outputPresence", ".0", "");
    Set("outputTransmitType", ".0", c.type);
    Set("inputPrimarySrc", ".0", c.primary);
    Settings_t stored = kMulticastEth0;
    stored[1].second = c.destination;
    stored[stored.size() - 2].second = c.type;
    stored.back().second = c.state;
    Build(stored);
    m_IpTx->UpdateStatus();
    const std::string label = std::string(c.destination) + " type " + c.type + " state " + c.state + " " + c.primary;
    EXPECT_EQ(Get("mpegiptxDestinationAddressMode", ".0"), c.mode) << label;
    EXPECT_EQ(Get("mpegiptxReceiverMac", ".0"), c.mac) << label;
    EXPECT_EQ(Get("mpegiptxUnicastReceiverNotFound", ".0"), c.notFound) << label;
    EXPECT_EQ(Get("outputBitrate", ".0"), c.bitrate) << label;
    EXPECT_EQ(Get("outputPresence", ".0"), c.presence) << label;
    m_IpTx.reset();
    m_Txn.Clear();
  }
}

TEST_F(IpTxInterfaceTest, StatusComesEveryPeriodOnTheSchedule) {
  Build(kMulticastEth0);
  Set("mpegiptxReceiverMac", ".0", "");
  // The only event: the status pass, 2000 ms after the programming.
  for (int step = 0; step < 10 && Get("mpegiptxReceiverMac", ".0").empty(); ++step) m_Schedule.ProcessSchedule();
  EXPECT_EQ(Get("mpegiptxReceiverMac", ".0"), "01:00:5E:01:02:03");
}

// Client writes, monitor callbacks and switching meet status passes; destruction then waits
// for whatever runs. ASan and UBSan watch.
TEST_F(IpTxInterfaceTest, WritesCallbacksAndStatusPassesMeetAndDestructionWaits) {
  Settings_t stored = kMulticastEth0;
  stored[1].second = "10.1.0.2";
  Build(stored);
  std::atomic<bool> run{true};
  // Each thread pauses a little between calls, so none starves the others of the lock.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  std::thread status([&] {
    while (run.load()) {
      m_IpTx->UpdateStatus();
      pause();
    }
  });
  std::thread monitor([&] {
    for (unsigned long long i = 0; run.load(); ++i) {
      Discover(i % 3 ? 0x020000000040ULL + i % 3 : 0);
      pause();
    }
  });
  std::thread switcher([&] {
    for (int i = 0; run.load(); ++i) {
      m_IpTx->SetOutputState(i % 2 ? ENABLE_ENABLED : ENABLE_DISABLED);
      pause();
    }
  });
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(Write({{"mpegiptxDestinationPort", std::to_string(5000 + i)},
                       {"mpegiptxDestinationIp", i % 2 ? "10.1.0.2" : "239.1.1.1"}}));
  run = false;
  status.join();
  monitor.join();
  switcher.join();
  // The monitor's own thread runs discoveries too while the object goes.
  m_IpTx->GetReceiverMonitor().Start();
  m_IpTx.reset();
}

}  // namespace
