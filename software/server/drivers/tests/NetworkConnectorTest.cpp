// Network connector status: rows at construction, one monitor run (called directly) with
// the simulated PHYs and FPGA counters, the speed decoding, and the end of the periodic
// event with the connector.
#include "CSchedule.h"
#include "DriversSim.h"
#include "FpgaMemAdapter.h"
#include "NetworkConnector.h"
#include "PhyAdapter.h"
#include "simboard/MdioController.h"
#include "talon/IManagedEventSink.h"

#include <fstream>
#include <mutex>

namespace {

// Exercises NetworkConnector and PhyAdapter together on simulated MDIO controllers and an FPGA
// register window, and checks what reaches the data engine. The fixture inserts the adapter rows
// first; a test then builds the PhyAdapter, hands it to the connector, sets PHY and FPGA state and
// calls the monitor or a getter directly. FPGA counters become bit rates, while PHY status words
// become link speed and link state. A recording sink checks the order of publication, and a layout
// with no PHY covers boards where only the rates are available.
void AddAdapters(Talon::CServerDataEngine& engine, const std::vector<std::pair<std::string, std::string>>& rows) {
  engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  for (const auto& r : rows) {
    Talon::CParam values(Talon::PARAM_OBJECT);
    values["networkadapterName"] = r.second;
    engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(r.first), values, Talon::CParam(),
                     Talon::CParam());
  }
}

// Records "label inst=value" of every change it is told about, in order.
class Recorder : public Talon::IManagedEventSink {
 public:
  // The lock keeps push_back whole if changes are reported from more than one thread. A link
  // change on the first port is stored as "networkconnectorLinkStatus .1=2".
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string&, const std::string& newVal,
                   const Talon::CParam&) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    events.push_back(label + " " + inst.OidStr() + "=" + newVal);
  }
  std::vector<std::string> events;

 private:
  std::mutex m_mutex;
};

}  // namespace

class NetworkConnectorTest : public DriversSim {
 protected:
  void SetUp() override {
    DriversSim::SetUp();
    // The rows must exist before a test builds the connector, which gives each of them initial
    // values. wlan0 is there as an adapter that the monitor has to pass over.
    AddAdapters(*m_engine, {{".1", "eth0"}, {".2", "eth1"}, {".3", "wlan0"}});
    m_fpgaWindow.reset(new FpgaMemAdapter());  // opened under this test's root
  }
  void TearDown() override {
    // Released before the base fixture is torn down, in the reverse order of SetUp.
    m_fpgaWindow.reset();
    DriversSim::TearDown();
  }
  // A fixture member, so it outlives the adapters and connectors that tests build on it as locals.
  XP::CSchedule m_schedule;
  std::unique_ptr<FpgaMemAdapter> m_fpgaWindow;
  IMemAdapter& Fpga() { return *m_fpgaWindow; }
  using LinkValues = std::vector<std::string>;
  // Reads the four values in a fixed order, so that two snapshots can be compared with ==.
  LinkValues Snapshot(const char* inst) {
    LinkValues v;
    for (const char* label : {"networkconnectorTotalTxBitrate", "networkconnectorTotalRxBitrate",
                              "networkconnectorLinkSpeedStatus", "networkconnectorLinkStatus"})
      v.push_back(Var(label, inst));
    return v;
  }
};

TEST_F(NetworkConnectorTest, RowsAtConstructionThenOneRunPublishesEachPortInOrder) {
  PhyAdapter phy(*m_engine, m_schedule);
  NetworkConnector connector(*m_engine, m_schedule, Fpga(), phy);
  for (const char* inst : {".1", ".2", ".3"}) {
    EXPECT_EQ(Var("networkconnectorTotalTxBitrate", inst), "0");
    EXPECT_EQ(Var("networkconnectorTotalRxBitrate", inst), "0");
    EXPECT_EQ(Var("networkconnectorLinkSpeedStatus", inst), "0");
  }
  EXPECT_EQ(Var("networkconnectorName", ".1"), "eth0");
  EXPECT_EQ(Var("networkconnectorName", ".3"), "wlan0");

  Fpga().Write(0x301, 1250000);     // published as 10000000
  Fpga().Write(0x302, 0x20000001);  // times 8 wraps in 32 bits: 8
  // Register 0x401 feeds eth1's receive rate (3 * 8 = 24) and 0x402 its transmit rate (4 * 8 =
  // 32). The values differ so that swapped registers would show.
  Fpga().Write(0x401, 3);
  Fpga().Write(0x402, 4);
  SimBoard::MdioController::Get(0).Phy(0)->SetCrcErrors(2);
  SimBoard::MdioController::Get(1).Phy(0)->SetCrcErrors(3);
  // Only eth1's link is changed. eth0 keeps the simulator's default link, which has to come out as
  // speed 3 and status 2.
  SimBoard::MdioController::Get(1).Phy(0)->SetLink(true, 1, true);  // 100 Mb/s full duplex

  Recorder sink;
  // Subscribing after construction keeps the initial zeros out of the record.
  for (const char* label : {"networkcrccheckCrcErrorCount", "networkconnectorTotalTxBitrate",
                            "networkconnectorTotalRxBitrate", "networkconnectorLinkSpeedStatus",
                            "networkconnectorLinkStatus"}) {
    m_engine->SubscribeVar(label, &sink, ".%");
  }
  // The sink is read straight after this call with no wait, so the events must have been delivered
  // by the time it returns.
  connector.NetworkConnectorStatusMonitor();
  // The vector comparison also checks order: the CRC counts of both ports come first, then
  // transmit rate, receive rate, speed and link state port by port.
  std::vector<std::string> expected = {
      "networkcrccheckCrcErrorCount .1=2",      "networkcrccheckCrcErrorCount .2=3",
      "networkconnectorTotalTxBitrate .1=8",    "networkconnectorTotalRxBitrate .1=10000000",
      "networkconnectorLinkSpeedStatus .1=3",   "networkconnectorLinkStatus .1=2",
      "networkconnectorTotalTxBitrate .2=32",   "networkconnectorTotalRxBitrate .2=24",
      "networkconnectorLinkSpeedStatus .2=4",   "networkconnectorLinkStatus .2=2",
  };
  EXPECT_EQ(sink.events, expected);  // nothing for wlan0
  // The sink is a local, so it has to be unsubscribed before it goes out of scope while the engine
  // lives on.
  m_engine->UnsubscribeAll(&sink);
}

// A PHY read that fails leaves its port's values as they were: no link down, no 10 Mb/s.
TEST_F(NetworkConnectorTest, AFailedPhyReadPublishesNothingForItsPort) {
  PhyAdapter phy(*m_engine, m_schedule);
  NetworkConnector connector(*m_engine, m_schedule, Fpga(), phy);
  // Gives eth1 a non-zero rate that could be published, so the unchanged snapshot shows that a
  // failed PHY read holds back the rates too.
  Fpga().Write(0x401, 5);
  // Controller 1 serves eth1 only; eth0 on controller 0 keeps answering.
  SimBoard::MdioController::Get(1).SetStuckBusy(true);
  LinkValues before = Snapshot(".2");
  connector.NetworkConnectorStatusMonitor();
  SimBoard::MdioController::Get(1).SetStuckBusy(false);
  EXPECT_EQ(Snapshot(".2"), before);
  // A link published as down would read "1", as in the test without a PHY, so "0" tells "unknown"
  // from "down".
  EXPECT_EQ(Var("networkconnectorLinkStatus", ".2"), "0");  // never published
  EXPECT_EQ(Var("networkconnectorLinkSpeedStatus", ".1"), "3");  // eth0 still answers
  EXPECT_EQ(Var("networkconnectorLinkStatus", ".1"), "2");
  // The failure must not stick: the next run with a working bus publishes the waiting counter, 5 *
  // 8 = 40, and the link state.
  connector.NetworkConnectorStatusMonitor();
  EXPECT_EQ(Var("networkconnectorTotalRxBitrate", ".2"), "40");
  EXPECT_EQ(Var("networkconnectorLinkStatus", ".2"), "2");
}

TEST_F(NetworkConnectorTest, StatusWordsDecodeToSpeedAndLink) {
  PhyAdapter phy(*m_engine, m_schedule);
  NetworkConnector connector(*m_engine, m_schedule, Fpga(), phy);
  // Speed code 2 gives one value whatever the duplex, while codes 1 and 0 split into full and
  // half. Code 3 decodes to LINK_SPEED_INVALID, yet the call still returns 0 because the read
  // itself succeeded.
  struct {
    bool up;
    unsigned speed;
    bool full;
    NetworkConnector::LinkSpeed_e expectSpeed;
    NetworkConnector::LinkStatus_e expectStatus;
  } cases[] = {
      {true, 2, true, NetworkConnector::LINK_SPEED_1000, NetworkConnector::LINK_UP},
      {true, 2, false, NetworkConnector::LINK_SPEED_1000, NetworkConnector::LINK_UP},
      {true, 1, true, NetworkConnector::LINK_SPEED_100_FULL, NetworkConnector::LINK_UP},
      {true, 1, false, NetworkConnector::LINK_SPEED_100_HALF, NetworkConnector::LINK_UP},
      {false, 0, true, NetworkConnector::LINK_SPEED_10_FULL, NetworkConnector::LINK_DOWN},
      {false, 0, false, NetworkConnector::LINK_SPEED_10_HALF, NetworkConnector::LINK_DOWN},
      {false, 3, false, NetworkConnector::LINK_SPEED_INVALID, NetworkConnector::LINK_DOWN},
  };
  for (const auto& c : cases) {
    SimBoard::MdioController::Get(0).Phy(0)->SetLink(c.up, c.speed, c.full);
    // Both out-values are reset for each case, so a result left over from the previous one cannot
    // satisfy the checks.
    NetworkConnector::LinkSpeed_e speed = NetworkConnector::LINK_SPEED_INVALID;
    NetworkConnector::LinkStatus_e status = NetworkConnector::LINK_DOWN;
    EXPECT_EQ(connector.GetLinkAndSpeedStatus("eth0", speed, status), 0);
    EXPECT_EQ(speed, c.expectSpeed) << c.speed << c.full;
    EXPECT_EQ(status, c.expectStatus);
  }
}

TEST_F(NetworkConnectorTest, FpgaSpeedRegisterAndDuplexFile) {
  PhyAdapter phy(*m_engine, m_schedule);
  NetworkConnector connector(*m_engine, m_schedule, Fpga(), phy);
  // The result is 2 for full duplex, 1 for half and 0 when it cannot be determined.
  EXPECT_EQ(connector.GetLinkDuplex("eth0"), 2u);
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // GetLinkDuplex reads it.
  std::ofstream(SysEnv::Path("/sys/class/net/eth1/duplex")) << "half\n";
  EXPECT_EQ(connector.GetLinkDuplex("eth1"), 1u);
  EXPECT_EQ(connector.GetLinkDuplex("eth9"), 0u);
  EXPECT_EQ(connector.GetLinkDuplex("../eth0"), 0u);  // a name never walks out of /sys/class/net
  // The FPGA register supplies only the speed code; the duplex comes from the file. That is why
  // code 0 means 10 Mb/s full on eth0 but 10 Mb/s half on eth1, whose file was set to "half"
  // above. All ones in the register means no FPGA.
  struct {
    unsigned int reg;
    const char* name;
    unsigned int value;
    NetworkConnector::LinkSpeed_e speed;
  } cases[] = {
      {0x321, "eth0", 0xFFFFFFFF, NetworkConnector::LINK_SPEED_NO_FPGA},
      {0x321, "eth0", 0, NetworkConnector::LINK_SPEED_10_FULL},
      {0x321, "eth0", 1, NetworkConnector::LINK_SPEED_100_FULL},
      {0x321, "eth0", 2, NetworkConnector::LINK_SPEED_1000},
      {0x321, "eth0", 3, NetworkConnector::LINK_SPEED_INVALID},
      {0x421, "eth1", 0, NetworkConnector::LINK_SPEED_10_HALF},
      {0x421, "eth1", 1, NetworkConnector::LINK_SPEED_100_HALF},
  };
  for (const auto& c : cases) {
    Fpga().Write(c.reg, c.value);
    EXPECT_EQ(connector.GetLinkSpeedStatus(c.name), c.speed) << c.name << " " << c.value;
  }
}

TEST_F(NetworkConnectorTest, TheConnectorEndsItsPeriodicEvent) {
  PhyAdapter phy(*m_engine, m_schedule);
  // Held outside the block so that the event can still be queried once the connector is gone.
  XP::CSchedule::CEvent monitor;
  {
    NetworkConnector connector(*m_engine, m_schedule, Fpga(), phy);
    // One event in total, so the PhyAdapter built on the same schedule adds none.
    EXPECT_EQ(m_schedule.GetEventCount(), 1u);
    monitor = connector.MonitorEvent();
    EXPECT_FALSE(monitor.IsCancelled());
  }
  // If the event stayed active, the schedule could still call into a destroyed connector.
  EXPECT_TRUE(monitor.IsCancelled());
}

class NetworkConnectorNoPhyTest : public NetworkConnectorTest {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.phy = "none";
    return o;
  }
};

TEST_F(NetworkConnectorNoPhyTest, WithoutAPhyEveryPortIsDownButRatesArePublished) {
  PhyAdapter phy(*m_engine, m_schedule);
  NetworkConnector connector(*m_engine, m_schedule, Fpga(), phy);
  Fpga().Write(0x401, 100);
  connector.NetworkConnectorStatusMonitor();
  // A missing PHY differs from a failed read: speed 7 and link state 1 are really published,
  // replacing the initial values. The CRC variable is never created.
  for (const char* inst : {".1", ".2"}) {
    EXPECT_EQ(Var("networkconnectorLinkSpeedStatus", inst), "7");
    EXPECT_EQ(Var("networkconnectorLinkStatus", inst), "1");
    EXPECT_EQ(Var("networkcrccheckCrcErrorCount", inst), "<absent>");
  }
  // The rate needs only the FPGA counter: 100 * 8 = 800.
  EXPECT_EQ(Var("networkconnectorTotalRxBitrate", ".2"), "800");
}
