// The FPGA MPEG-over-IP receiver on an in-memory data engine and a recording register
// window: what it programs into the FPGA's receive ports and when, the hand-back of
// connector 1 to the internal stream, the status pass on scripted registers, the source
// rows, and reprogramming from several threads during status passes and resets.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "IpRxInterface.h"
#include "IpRxInternalInterface.h"
#include "MemoryWindow.h"
#include "ReceiverFixture.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CTxn.h"
#include "talon/RowStatus_e.h"

using Talon::COid;
using Talon::CParam;

namespace {

// Registers of the two receive ports (port 1's are port 0's plus 256).
enum : unsigned {
  // Holds the upper three bytes of the adapter's MAC as a 24-bit number; kMacLow holds the lower
  // three.
  kMacHigh = 1281,
  kMacLow = 1282,
  kRxState = 1296,
  kFilterOn = 1312,
  kFilterPort = 1314,
  kFilterIp = 1315,
  kEncapsulation = 1330,
  kPacketsPerFrame = 1332,
  kCounterReset = 1392,
  // First of four consecutive counters: out of order, duplicate, lost, discontinuity.
  kCounters = 1393,
  // Added to a port 0 register to reach port 1's: kFilterIp 1315 + 256 = 1571, the 0x623 that the
  // internal port's program writes.
  kPort1 = 256,
};

typedef MemoryWindow Window;

unsigned Ip(const char* text) { return XP::CIpAddress(text).GetIpInt(); }

class IpRxInterfaceTest : public ReceiverFixture {
 protected:
  // These values must be in the engine before Build(), because the constructor already programs
  // the port from them.
  void SetUp() override {
    ReceiverFixture::SetUp();
    Set("mpegiprxStreamMode", ".2", "1");
    Set("mpegiprxDestinationIp", ".2", "239.1.2.3");
    Set("mpegiprxDestinationPort", ".2", "5000");
    Set("mpegiprxIgmpFilterMode", ".2", "1");
    Set("datetimeNow", ".0", "2026-12-17 21:00:00");
  }
  // The receiver goes first, since its hand-back callback holds a raw pointer to the internal
  // interface.
  void TearDown() override {
    m_Receiver.reset();
    m_Internal.reset();
  }
  // The internal stream on connector 1 as IpRxInternalInterface leaves it.
  void FeedInternal() {
    m_Internal.reset(new IpRxInternalInterface(m_Engine, m_Window, m_Schedule));
    m_Internal->RestorePort();
  }
  // State "1" is on and "2" is off. The internal pointer is copied at this moment, so
  // FeedInternal() has to run before Build(); otherwise the callback holds null and restores
  // nothing.
  void Build(const std::string& state) {
    Set("inputsrcState", ".2", state);
    IpRxInternalInterface* internal = m_Internal.get();
    m_Receiver.reset(new IpRxInterface(m_Engine, m_Window, m_Schedule, [internal] {
      if (internal) internal->RestorePort();
    }));
  }
  // Goes through the engine, and the tests expect the receiver to react by itself. HandleVars()
  // called directly stores a setting that takes effect with the next UpdateRx().
  void Event(const std::string& label, const std::string& inst, const std::string& value) { Set(label, inst, value); }
  // Compares the present register values, so a rewrite with the same values still counts as
  // intact.
  bool InternalFeedIntact() {
    return m_Window.Read(kRxState + kPort1) == 1 && m_Window.Read(kFilterOn + kPort1) == 1 &&
           m_Window.Read(kFilterIp + kPort1) == Ip("227.11.22.33") && m_Window.Read(kFilterPort + kPort1) == 1234;
  }

  Window m_Window;
  std::unique_ptr<IpRxInternalInterface> m_Internal;
  std::unique_ptr<IpRxInterface> m_Receiver;
};

TEST_F(IpRxInterfaceTest, ConstructionProgramsThePortOnlyWhenTheSourceIsOn) {
  Build("2");
  EXPECT_EQ(m_Window.Read(kRxState), 0u);
  EXPECT_EQ(m_Window.Read(kFilterIp), Ip("239.1.2.3")) << "an off port keeps its address";
  EXPECT_EQ(m_Window.Read(kFilterPort), 5000u);
  EXPECT_EQ(Get("mpegiprxLastCounterReset"), "2026-12-17 21:00:00");
  EXPECT_EQ(Get("mpegiprxNic"), ".1") << "the first start takes the adapter of index 0";
  EXPECT_FALSE(m_Receiver->IsDirty());

  // Build() constructs the new receiver before reset() deletes the old one, so the first is
  // dropped here to keep the two from overlapping.
  m_Receiver.reset();
  Build("1");
  EXPECT_EQ(m_Window.Read(kRxState), 1u);
  // The adapter row ".1" gives the MAC 01:00:00:00:00:00.
  EXPECT_EQ(m_Window.Read(kMacHigh), 0x010000u);
  EXPECT_EQ(m_Window.Read(kMacLow), 0u);
  EXPECT_EQ(m_Receiver->GetStreamInfo().applied.connector, IPCONNECTOR_ETH0);
  EXPECT_EQ(m_Receiver->GetNic(), "eth0");
}

TEST_F(IpRxInterfaceTest, AWriteProgramsNothingUntilTheSettingsAreApplied) {
  Build("1");
  // Empties the log of the construction's writes, so the next check sees just what the client
  // write causes.
  m_Window.TakeWrites();
  ASSERT_TRUE(m_Engine.SendOp("talon.uigate", "mpegiprxDestinationPort", COid(".2"), CParam("6000")).Success());
  EXPECT_TRUE(m_Window.TakeWrites().empty());
  EXPECT_TRUE(m_Receiver->IsDirty());
  m_Receiver->ApplySettings();
  EXPECT_EQ(m_Window.Read(kFilterPort), 6000u);
  EXPECT_EQ(m_Window.Read(kRxState), 1u);
  // Ports are kept to 16 bits.
  m_Receiver->HandleVars("mpegiprxDestinationPort", COid(".2"), CParam(70000));
  m_Receiver->UpdateRx();
  // 70000 - 65536 = 4464.
  EXPECT_EQ(m_Window.Read(kFilterPort), 4464u);
  // A destination that is not dotted IPv4 is 0.0.0.0.
  m_Receiver->HandleVars("mpegiprxDestinationIp", COid(".2"), CParam("239.1.2"));
  m_Receiver->UpdateRx();
  EXPECT_EQ(m_Window.Read(kFilterIp), 0u);
}

TEST_F(IpRxInterfaceTest, UnicastFiltersTheAdaptersAddressAndFollowsIt) {
  Set("mpegiprxStreamMode", ".2", "2");
  Build("1");
  EXPECT_EQ(m_Window.Read(kFilterIp), Ip("10.1.0.1"));
  EXPECT_FALSE(m_Receiver->GetStreamInfo().applied.groupJoined);
  Event("networkadapterIpAddress", ".1", "10.1.0.9");
  EXPECT_EQ(m_Window.Read(kFilterIp), Ip("10.1.0.9"));
}

TEST_F(IpRxInterfaceTest, LinkDownOnlyPublishesLinkUpOfTheAdapterInUseReprograms) {
  Build("1");
  m_Window.TakeWrites();
  Event("networkconnectorLinkStatus", ".1", "1");
  EXPECT_EQ(Get("mpegiprxLinkStatus"), "1");
  EXPECT_TRUE(m_Window.TakeWrites().empty());
  Event("networkconnectorLinkStatus", ".2", "1");  // not the adapter in use
  EXPECT_EQ(Get("mpegiprxLinkStatus"), "1");
  // "2" is link up. It programs the port again without a call to UpdateRx(), while the "1" before
  // it left the registers alone.
  Event("networkconnectorLinkStatus", ".1", "2");
  EXPECT_EQ(Get("mpegiprxLinkStatus"), "2");
  EXPECT_TRUE(m_Window.Wrote(kRxState));
}

TEST_F(IpRxInterfaceTest, AnAdapterThatIsNoRowGivesTheInvalidPort) {
  LogCapture fpgaLog("vmx7400.moipfpgahal");
  Build("1");
  // Handed straight to the receiver, so the engine's nic setting stays as it was and just the
  // receiver sees the missing row ".9".
  m_Receiver->HandleVars("mpegiprxNic", COid(".2"), CParam(".9"));
  m_Receiver->UpdateRx();
  EXPECT_EQ(m_Receiver->GetStreamInfo().applied.connector, IPCONNECTOR_INVALID);
  EXPECT_EQ(m_Window.Read(kRxState), 0u);
  m_Receiver->UpdateStatus();
  EXPECT_TRUE(fpgaLog.Has("invalid nic"));
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "1");
}

// Connector 1 carries the internal stream: a receiver on eth0 never touches it, one on
// eth1 takes it (with a warning) and gives it back when it moves off.
TEST_F(IpRxInterfaceTest, TheInternalStreamKeepsConnectorOne) {
  LogCapture log("vmx7400.iprxinterface");
  FeedInternal();
  Build("1");
  // Each round uses a different destination port, 5000 to 5049, so the settings really change
  // every time.
  for (int i = 0; i < 50; ++i) {
    m_Receiver->HandleVars("mpegiprxDestinationPort", COid(".2"), CParam(5000 + i));
    m_Receiver->UpdateRx();
    ASSERT_TRUE(InternalFeedIntact()) << "reprogramming " << i;
  }
  Event("inputsrcState", ".2", "2");
  EXPECT_TRUE(InternalFeedIntact());

  Event("inputsrcState", ".2", "1");
  // Moving to eth1 overwrites the internal filter on port 1 and switches port 0 off, so one port
  // at a time serves this receiver.
  Set("mpegiprxNic", ".2", ".2");  // eth1
  EXPECT_EQ(m_Receiver->GetStreamInfo().applied.connector, IPCONNECTOR_ETH1);
  EXPECT_EQ(m_Window.Read(kFilterIp + kPort1), Ip("239.1.2.3"));
  EXPECT_EQ(m_Window.Read(kRxState), 0u);
  EXPECT_TRUE(log.Has("takes connector 1"));

  // Leaving connector 1 runs the callback from Build(), whose RestorePort() writes the internal
  // group and port back.
  Set("mpegiprxNic", ".2", ".1");  // back to eth0
  EXPECT_TRUE(InternalFeedIntact());
  EXPECT_EQ(m_Window.Read(kRxState), 1u);
}

// The steps build on each other, because the RTP status compares the counters with those of the
// pass before: lost going from 0 to 3 gives "2", and 3 again gives "1". They must stay in this
// order.
TEST_F(IpRxInterfaceTest, StatusPassFollowsTheRegisters) {
  Build("1");
  const unsigned reset = kCounterReset;
  struct Step {
    const char* what;
    std::function<void()> act;
    const char *sync, *packets, *encapsulation, *status, *lost;
  };
  // Returns an action to run later. The inner lambda copies the four numbers, since the arguments
  // are gone once this call returns.
  auto counters = [&](unsigned outOfOrder, unsigned duplicate, unsigned lost, unsigned discontinuity) {
    return [=] {
      m_Window.Set(kCounters, outOfOrder);
      m_Window.Set(kCounters + 1, duplicate);
      m_Window.Set(kCounters + 2, lost);
      m_Window.Set(kCounters + 3, discontinuity);
    };
  };
  m_Window.Set(kPacketsPerFrame, 0x107);  // only the low 8 bits count
  // Register value 1 is published as "2" and the unknown 5 as "3"; out of sync gives "0" whatever
  // the register holds.
  m_Window.Set(kEncapsulation, 1);
  const Step steps[] = {
      {"unchanged zero counters", [] {}, "1", "7", "2", "1", "0"},
      {"a counter moves", counters(0, 0, 3, 0), "1", "7", "2", "2", "3"},
      {"unchanged again", [] {}, "1", "7", "2", "1", "3"},
      {"out of sync: the port is not read", counters(1, 0, 3, 0), "2", "0", "0", "2", "3"},
      {"encapsulation the FPGA does not know", [&] { m_Window.Set(kEncapsulation, 5); }, "1", "7", "3", "1", "3"},
      {"reset, the FPGA at zero", [&] {
         // The counters fall from 3 to 0 here, yet the status stays "1": the reset also clears the
         // values the next pass compares with.
         counters(0, 0, 0, 0)();
         // The clock moves before the reset, which stamps mpegiprxLastCounterReset with the time
         // it finds.
         Set("datetimeNow", ".0", "2026-12-17 21:30:00");
         m_Receiver->HandleVars("mpegiprxCountReset", COid(".2"), CParam("1"));
       }, "1", "7", "3", "1", "0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    Set("inputsrcSync", ".2", s.sync);
    m_Receiver->UpdateStatus();
    EXPECT_EQ(Get("mpegiprxTsPacketsPerIpPacket"), s.packets);
    EXPECT_EQ(Get("mpegiprxEncapsulation"), s.encapsulation);
    EXPECT_EQ(Get("mpegiprxRtpStatus"), s.status);
    EXPECT_EQ(Get("mpegiprxRtpLostCount"), s.lost);
  }
  EXPECT_EQ(Get("mpegiprxLastCounterReset"), "2026-12-17 21:30:00");
  // The reset pulse 0, 1, 0 on port 0's register.
  std::vector<unsigned> pulse;
  m_Window.TakeWrites();
  m_Receiver->HandleVars("mpegiprxCountReset", COid(".2"), CParam("1"));
  // Other registers may be written in between; the order of values on the reset register is what
  // counts.
  for (const auto& w : m_Window.TakeWrites())
    if (w.first == reset) pulse.push_back(w.second);
  EXPECT_EQ(pulse, (std::vector<unsigned>{0, 1, 0}));
}

TEST_F(IpRxInterfaceTest, IgmpVersionFromTheKernelsTable) {
  Build("1");
  // The table is looked up under the test's temporary root, so the host's own /proc/net/igmp has
  // no influence.
  ASSERT_EQ(::system(("mkdir -p " + m_Root + "/proc/net").c_str()), 0);
  const struct {
    const char* table;
    const char* version;
  } cases[] = {
      {"Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n1\tlo        :     1      V3\n"
       "3\teth0long  :     1      V2\n4\teth0      :     2      V2\n",
       "2"},
      {"Idx\tDevice    : Count Querier\n1\teth1      :     1      V3\n", "0"},
      {"garbage without lines \x01\x02", "0"},
      {"4\teth0      :     2      V9\n", "0"},
  };
  // The first table holds eth0long as a decoy, so the device name must match in full. A missing
  // eth0, garbage, or an unknown version such as V9 gives "0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // status pass reads a complete table.
    std::ofstream(m_Root + "/proc/net/igmp") << c.table;
    m_Receiver->UpdateStatus();
    EXPECT_EQ(Get("mpegiprxIgmpVersion"), c.version);
  }
}

TEST_F(IpRxInterfaceTest, SourceRowsEnterTheListInOrderAndReprogram) {
  Build("1");
  // Runs one client transaction that creates or destroys the source row, whose instance ends in
  // the source address.
  auto row = [&](const std::string& source, int status) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("MpegIpRxIgmp", COid(".2.1.4." + source), status));
    return m_Engine.ExecuteTxn("talon.uigate", txn).Success();
  };
  m_Window.TakeWrites();
  ASSERT_TRUE(row("10.1.0.2", Talon::ROW_STATUS_CREATE_AND_GO));
  ASSERT_TRUE(row("10.1.0.3", Talon::ROW_STATUS_CREATE_AND_GO));
  EXPECT_TRUE(m_Window.Wrote(kRxState)) << "a row change reprograms at once";
  // Copies the receiver's source list as text in its own order, so the comparisons also check that
  // order.
  auto sources = [&] {
    std::vector<std::string> out;
    for (const XP::CIpAddress& a : m_Receiver->GetIgmpSources()) out.push_back(a.GetIp());
    return out;
  };
  EXPECT_EQ(sources(), (std::vector<std::string>{"10.1.0.2", "10.1.0.3"}));
  ASSERT_TRUE(row("10.1.0.2", Talon::ROW_STATUS_DESTROY));
  EXPECT_EQ(sources(), (std::vector<std::string>{"10.1.0.3"}));
}

// Reprogramming from two threads while status passes and counter resets run, then
// destruction: ASan and UBSan find nothing, and the last settings are the ones in force.
TEST_F(IpRxInterfaceTest, ReprogrammingFromSeveralThreadsDuringStatusAndResets) {
  Build("1");
  std::atomic<bool> stop{false};
  std::thread status([&] {
    while (!stop.load()) {
      m_Receiver->UpdateStatus();
      m_Receiver->ResetCounters();
    }
  });
  // The two writers use separate port ranges, 1000 to 1099 and 2000 to 2099. Every seventh round
  // also switches the source: off at 0, 14, 28, on at 7, 21, 35.
  auto writer = [&](int base) {
    for (int i = 0; i < 5000; ++i) {
      m_Receiver->HandleVars("mpegiprxDestinationPort", COid(".2"), CParam(base + i % 100));
      if (i % 7 == 0) m_Receiver->HandleEvent("inputsrcState", COid(".2"), "", i % 14 ? "1" : "2", CParam());
      m_Receiver->UpdateRx();
    }
  };
  std::thread a(writer, 1000), b(writer, 2000);
  a.join();
  b.join();
  // Set after both writers have joined, so status passes and resets run for the whole time of the
  // reprogramming.
  stop.store(true);
  status.join();
  // Each writer's last switch comes at i = 4998, a multiple of 14, and turns the source off. It is
  // turned on here so that the register check has a definite outcome.
  m_Receiver->HandleEvent("inputsrcState", COid(".2"), "", "1", CParam());
  EXPECT_FALSE(m_Receiver->IsDirty());
  EXPECT_EQ(m_Window.Read(kRxState), 1u);
  // Destroyed in the test body, with all threads joined, so the sanitizers see the destruction as
  // part of this test.
  m_Receiver.reset();
}

}  // namespace
