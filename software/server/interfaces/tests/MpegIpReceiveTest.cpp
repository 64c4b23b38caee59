// The MPEG-over-IP receiver's logic on an in-memory data engine, with a recording socket
// input behind its seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MpegIpReceive.h"
#include "ReceiverFixture.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxn.h"
#include "talon/IManagedEventSink.h"

using Talon::COid;
using Talon::CParam;

namespace {

// Records what the receiver asks of its socket input.
class RecordingSocket : public MpegIpSocketIo {
 public:
  bool ConfigureIp(const Vireo::IpPayloadReceive::IpConfig_t& config) override {
    std::string text = "configure " + config.nic + " " + config.destinationIp.GetIp() + ":" +
                       std::to_string(config.destinationPort) + " mode " + std::to_string(config.igmpFilterMode);
    for (const XP::CIpAddress& a : config.igmpFilterList) text += " " + a.GetIp();
    calls.push_back(text);
    // Taken before the countdown, so the last refusal still counts as one: with refusals = 1 this
    // is true while refusals drops to 0. The next accepted call clears it, and the error text with
    // it.
    refused = refusals > 0;
    if (refusals > 0) {
      --refusals;
      return false;
    }
    return true;
  }
  std::string GetConfigureError() const override { return refused ? "more IGMP sources than the kernel takes" : ""; }
  bool refused = false;
  // Not journalled, so the expected call lists hold nothing about FEC.
  void SetFecEnabled(bool) override {}
  void Start() override { calls.push_back("start"); }
  void Stop() override { calls.push_back("stop"); }
  void SendIgmpJoin() override { calls.push_back("join"); }
  void SendIgmpLeave() override { calls.push_back("leave"); }
  // The status is filled before the counters are cleared: a resetting read still returns the old
  // values, and the next read returns zeros.
  Vireo::TsInputIpSocket::RtpStatus_t GetRtpStatus(bool reset) override {
    Vireo::TsInputIpSocket::RtpStatus_t status;
    status.counters = rtp;
    if (reset) {
      rtp = Vireo::RtpCorrector::RtpCounters_t();
      ++resets;
    }
    return status;
  }
  uint64_t GetCalculatedBitrate() const override { return bitrate; }
  Vireo::TsInputIpSocket::Counters_t GetCounters() const override { return counters; }
  // Subscribers land in real lists, so a test plays the input by calling the list, as in
  // m_Socket->ipStatus(ip).
  void Subscribe(const Vireo::TsInput::PacketFunctor_t& f) override { packets.Subscribe(f); }
  void Unsubscribe(const Vireo::TsInput::PacketFunctor_t& f) override { packets.Unsubscribe(f); }
  void SubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t& f) override { ipStatus.Subscribe(f); }
  void UnsubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t& f) override { ipStatus.Unsubscribe(f); }

  // Empties the journal, so each expected list covers just the calls since the previous Take().
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  std::vector<std::string> calls;
  int refusals = 0;
  int resets = 0;
  uint64_t bitrate = 0;
  Vireo::RtpCorrector::RtpCounters_t rtp;
  Vireo::TsInputIpSocket::Counters_t counters;
  XP::CSubscriberList<void(const Vireo::TsPacket&)> packets;
  XP::CSubscriberList<void(const Vireo::TsInputIp::IpStatus_t&)> ipStatus;
};

typedef std::vector<std::string> Calls;
const Calls kStartMulticast = {"start", "join"};

class MpegIpReceiveTest : public ReceiverFixture {
 protected:
  void TearDown() override {
    // The receiver goes first, while the fixture's engine and schedule that it was built on still
    // exist. m_Socket must not be used after this.
    m_Receiver.reset();
  }
  // A receiver on eth0, enabled, multicast 239.1.2.3:5000, started once.
  void Build(bool initialize = true) {
    // Ownership passes to the receiver through the unique_ptr below; the raw pointer is kept to
    // script and inspect the socket, and is good only as long as the receiver lives.
    m_Socket = new RecordingSocket;
    m_Receiver.reset(new MpegIpReceive(m_Engine, m_Schedule, std::unique_ptr<MpegIpSocketIo>(m_Socket)));
    // The settings come after construction, because the constructor declares these objects with
    // their defaults, and before Initialize, which configures the socket from them.
    Set("inputsrcState", ".2", "1");
    Set("mpegiprxDestinationIp", ".2", "239.1.2.3");
    Set("mpegiprxDestinationPort", ".2", "5000");
    if (initialize) m_Receiver->Initialize();
    // Drops the start-up calls, so that a test sees just what it causes itself.
    m_Socket->Take();
  }
  // A client write through the framework: ExecuteOp, then the transaction's end.
  void Write(const std::string& label, const std::string& value, const std::string& inst = ".2") {
    // A failed ASSERT leaves this helper, not the calling test; ApplySettings is then skipped.
    ASSERT_TRUE(m_Engine.SendOp("talon.uigate", label, COid(inst), CParam(value)).Success()) << label;
    m_Receiver->ApplySettings();
  }
  // Unlike Write, this does not call ApplySettings: a reconfiguration seen after it comes from the
  // transaction itself.
  Talon::CRet Row(const std::string& inst, int status) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("MpegIpRxIgmp", COid(inst), status));
    return m_Engine.ExecuteTxn("talon.uigate", txn);
  }
  // Reads the receiver's own configuration, so it also shows sources that have not been sent to
  // the socket yet.
  std::vector<std::string> Sources() {
    std::vector<std::string> out;
    for (const XP::CIpAddress& a : m_Receiver->GetConfig().igmpFilterList) out.push_back(a.GetIp());
    return out;
  }

  RecordingSocket* m_Socket = nullptr;
  std::unique_ptr<MpegIpReceive> m_Receiver;
};

TEST_F(MpegIpReceiveTest, FirstStartDeclaresItsObjectsAndStartsOnTheDefaultAdapter) {
  // Built by hand instead of with Build(), so that the defaults can be read before any setting
  // overwrites them.
  m_Socket = new RecordingSocket;
  m_Receiver.reset(new MpegIpReceive(m_Engine, m_Schedule, std::unique_ptr<MpegIpSocketIo>(m_Socket)));
  EXPECT_EQ(Get("inputsrcLabel"), "MPEG/IP");
  EXPECT_EQ(Get("inputsrcState"), "2");
  EXPECT_EQ(Get("mpegiprxNic"), ".1");  // the adapter of index 0
  EXPECT_EQ(Get("mpegiprxRateExceedStatus"), "1");
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "1");
  Set("inputsrcState", ".2", "1");
  Set("mpegiprxDestinationIp", ".2", "239.1.2.3");
  Set("mpegiprxDestinationPort", ".2", "5000");
  m_Receiver->Initialize();
  // The report at every Initialize joins nothing yet: the input is not started.
  EXPECT_EQ(m_Socket->Take(), (Calls{"join", "configure eth0 239.1.2.3:5000 mode 0", "start", "join"}));
  EXPECT_EQ(Get("mpegiprxLinkStatus"), "2");
  // Initialize makes exactly one resetting read of the RTP counters.
  EXPECT_EQ(m_Socket->resets, 1);

  // A stored adapter that no longer exists is replaced by the first one.
  Set("mpegiprxNic", ".9", "");
  Set("mpegiprxNic", ".2", ".7");
  m_Receiver->Initialize();
  EXPECT_EQ(Get("mpegiprxNic"), ".1");
  // The network label follows the replacement: adapter .1 goes with network 1, as .2 goes with
  // network 2.
  EXPECT_EQ(Get("mpegiprxNetwork"), "1");
}

TEST_F(MpegIpReceiveTest, EachSetterKeepsItsOwnDirtyRule) {
  struct Case_t {
    const char* name;
    IpStreamMode_e mode;
    // The one setter under test, called on a receiver that has just been brought to a clean state.
    std::function<void(MpegIpReceive&)> act;
    bool dirty;
    // The address expected in the socket configuration afterwards: the destination in multicast
    // mode, the adapter's own address in unicast mode. A setter for the address not in use leaves
    // both this and the dirty flag alone.
    const char* receiveAddress;
  };
  const std::vector<Case_t> cases = {
      {"nic address, multicast", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.SetNicIpAddress("10.1.0.9"); },
       false, "239.1.2.3"},
      {"nic address, unicast", IP_STREAM_MODE_UNICAST, [](MpegIpReceive& r) { r.SetNicIpAddress("10.1.0.9"); }, true,
       "10.1.0.9"},
      {"destination, multicast", IP_STREAM_MODE_MULTICAST,
       [](MpegIpReceive& r) { r.SetDestinationIp("239.9.9.9"); }, true, "239.9.9.9"},
      {"destination, unicast", IP_STREAM_MODE_UNICAST, [](MpegIpReceive& r) { r.SetDestinationIp("239.9.9.9"); },
       false, "10.1.0.1"},
      // Mode 3 takes the destination once, then follows neither.
      {"destination, mode 3", static_cast<IpStreamMode_e>(3),
       [](MpegIpReceive& r) { r.SetDestinationIp("239.9.9.9"); }, false, "239.1.2.3"},
      {"receive state", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.SetReceiveState(ENABLE_DISABLED); }, false,
       "239.1.2.3"},
      {"port", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.SetDestinationPort(6000); }, true, "239.1.2.3"},
      {"filter mode", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.SetIgmpFilterMode(IGMP_FILTER_INCLUDE); },
       true, "239.1.2.3"},
      {"link", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.SetLinkStatus(LINK_STATUS_UP); }, true,
       "239.1.2.3"},
      {"source state", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.SetInputSrcState(ENABLE_ENABLED); }, true,
       "239.1.2.3"},
      {"fec", IP_STREAM_MODE_MULTICAST, [](MpegIpReceive& r) { r.HandleFecState(ENABLE_DISABLED); }, true,
       "239.1.2.3"},
      {"nic name, unicast", IP_STREAM_MODE_UNICAST, [](MpegIpReceive& r) { r.SetNic("eth1"); }, true, "10.1.0.1"},
  };
  Build();
  for (const Case_t& c : cases) {
    m_Receiver->SetDestinationIp("239.1.2.3");
    m_Receiver->SetNicIpAddress("10.1.0.1");
    m_Receiver->SetStreamMode(c.mode);
    m_Receiver->SetReceiveState(ENABLE_ENABLED);
    // Forced, so that the baseline setters' own dirty marks are gone before the setter under test
    // runs.
    m_Receiver->UpdateInput(true);
    // With a dirty baseline the check after the action would prove nothing, so the test stops
    // here.
    ASSERT_FALSE(m_Receiver->IsDirty()) << c.name;
    c.act(*m_Receiver);
    EXPECT_EQ(m_Receiver->IsDirty(), c.dirty) << c.name;
    EXPECT_EQ(m_Receiver->GetConfig().destinationIp.GetIp(), c.receiveAddress) << c.name;
    // Undoes the row that selects eth1; the dirty mark this may leave is cleared by the next
    // round's forced update.
    m_Receiver->SetNic("eth0");
  }
}

TEST_F(MpegIpReceiveTest, StartsOnlyWhenEnabledLinkedAndOnAirOrPrimary) {
  struct Case_t {
    Enable_e state;
    // Anything but LINK_STATUS_UP must prevent the start, including the value 0, which is neither
    // up nor down.
    LinkStatus_e link;
    // Which role is on air: "1" the primary, "2" the backup. Empty counts as neither, so a
    // receiver that is just the backup stays stopped.
    const char* active;
    // The source in each role; the receiver under test is .2. With active "1", primary ".7" and
    // backup ".2" it is an idle backup and must not start; with active "2" the same roles put it
    // on air.
    const char* primary;
    const char* backup;
    bool starts;
  };
  const std::vector<Case_t> cases = {
      {ENABLE_ENABLED, LINK_STATUS_UP, "1", ".2", ".11", true},
      {ENABLE_DISABLED, LINK_STATUS_UP, "1", ".2", ".11", false},
      {ENABLE_ENABLED, LINK_STATUS_DOWN, "1", ".2", ".11", false},
      {ENABLE_ENABLED, static_cast<LinkStatus_e>(0), "1", ".2", ".11", false},
      {ENABLE_ENABLED, LINK_STATUS_UP, "1", ".7", ".2", false},  // backup, not on air
      {ENABLE_ENABLED, LINK_STATUS_UP, "2", ".7", ".2", true},   // backup on air
      // The primary while the backup plays keeps receiving, so that its return is seen.
      {ENABLE_ENABLED, LINK_STATUS_UP, "2", ".2", ".1", true},
      {ENABLE_ENABLED, LINK_STATUS_UP, "", ".7", ".2", false},
  };
  Build();
  for (const Case_t& c : cases) {
    Set("inputInputActive", ".0", c.active);
    Set("inputPrimarySrc", ".0", c.primary);
    Set("inputBackupSrc", ".0", c.backup);
    m_Receiver->SetReceiveState(c.state);
    m_Receiver->SetLinkStatus(c.link);
    // Forced, so the decision is taken anew even when nothing marked the receiver dirty.
    m_Receiver->UpdateInput(true);
    EXPECT_EQ(m_Receiver->IsRunning(), c.starts) << c.active << c.primary << c.backup << c.state << c.link;
    // Each row has to begin stopped; otherwise a row expecting a start could pass on the run left
    // by the row before.
    m_Receiver->SetReceiveState(ENABLE_DISABLED);
    m_Receiver->UpdateInput(true);
    ASSERT_FALSE(m_Receiver->IsRunning());
  }
}

TEST_F(MpegIpReceiveTest, JoinsAndLeavesByTheDestinationNotTheMode) {
  Build();
  // Unicast mode with a multicast destination still leaves and joins the group.
  m_Receiver->SetStreamMode(IP_STREAM_MODE_UNICAST);
  m_Receiver->UpdateInput(false);
  EXPECT_EQ(m_Socket->Take(), (Calls{"leave", "stop", "configure eth0 10.1.0.1:5000 mode 0", "start", "join"}));
  // A unicast destination in multicast mode: neither (the stop looks at the new one).
  m_Receiver->SetStreamMode(IP_STREAM_MODE_MULTICAST);
  m_Receiver->SetDestinationIp("10.1.0.1");
  m_Receiver->UpdateInput(false);
  EXPECT_EQ(m_Socket->Take(), (Calls{"stop", "configure eth0 10.1.0.1:5000 mode 0", "start"}));
  // With true the whole stop, configure, start sequence runs again although no setting changed.
  m_Receiver->UpdateInput(true);
  EXPECT_EQ(m_Socket->Take(), (Calls{"stop", "configure eth0 10.1.0.1:5000 mode 0", "start"}));
  // Nothing changed: nothing happens; the source disabled: stopped, not configured.
  m_Receiver->UpdateInput(false);
  EXPECT_TRUE(m_Socket->Take().empty());
  Write("inputsrcState", "2");
  // No leave here either: the destination is still the unicast 10.1.0.1.
  EXPECT_EQ(m_Socket->Take(), (Calls{"stop"}));
  EXPECT_FALSE(m_Receiver->IsRunning());
}

TEST_F(MpegIpReceiveTest, RefusedConfigurationIsNotStartedAndIsRetried) {
  LogCapture log("kestrel.receive.mpegip.");
  // Not initialized yet, so that the refusals are in place before the first configuration.
  Build(false);
  // One Initialize uses up all three: it makes three attempts, logs each, then gives up and stays
  // dirty for a later pass.
  m_Socket->refusals = 3;
  m_Receiver->Initialize();
  EXPECT_EQ(log.Count("Configuration failed.  Attempt "), 3u);
  EXPECT_TRUE(log.Has("Configuration failed.  Attempt 2"));
  EXPECT_FALSE(m_Receiver->IsRunning());
  EXPECT_TRUE(m_Receiver->IsDirty());
  EXPECT_EQ(Get("mpegiprxConfigError"), "more IGMP sources than the kernel takes") << "shown in the status";
  for (const std::string& call : m_Socket->Take()) EXPECT_NE(call, "start");

  // The status pass tries again while the input is wanted.
  m_Socket->refusals = 1;
  m_Receiver->UpdateStatus();
  EXPECT_TRUE(m_Receiver->IsRunning());
  EXPECT_FALSE(m_Receiver->IsDirty());
  EXPECT_EQ(Get("mpegiprxConfigError"), "");
  m_Socket->Take();
  // Running and clean: a further pass must not touch the socket.
  m_Receiver->UpdateStatus();
  EXPECT_TRUE(m_Socket->Take().empty());

  // Not wanted any more: the retry ends.
  m_Socket->refusals = 3;
  m_Receiver->SetDestinationPort(5001);
  m_Receiver->UpdateInput(false);
  EXPECT_TRUE(m_Receiver->IsDirty());
  m_Receiver->SetReceiveState(ENABLE_DISABLED);
  m_Receiver->UpdateStatus();
  // The disabled input drops the pending change instead of holding it; the next pass makes no
  // socket call.
  EXPECT_FALSE(m_Receiver->IsDirty());
  m_Socket->Take();
  m_Receiver->UpdateStatus();
  EXPECT_TRUE(m_Socket->Take().empty());
}

TEST_F(MpegIpReceiveTest, NicWritesTakeAnAdapterOnlyWhenItAnswersInFull) {
  Build();
  Write("mpegiprxNic", ".2");
  EXPECT_EQ(m_Receiver->GetNic(), "eth1");
  EXPECT_EQ(Get("mpegiprxNetwork"), "2");
  // An adapter row missing its link (two values): ignored.
  Set("networkadapterName", ".5", "eth5");
  Set("networkadapterIpAddress", ".5", "10.5.0.1");
  // The engine accepts this write, as Write asserts; it is the receiver that keeps its old
  // adapter, since a full answer for one adapter has three values.
  Write("mpegiprxNic", ".5");
  EXPECT_EQ(m_Receiver->GetNic(), "eth1");
  // A pattern that answers for every adapter (six values): ignored.
  Write("mpegiprxNic", ".%");
  EXPECT_EQ(m_Receiver->GetNic(), "eth1");
  // By network: eth0 is found and named.
  Write("mpegiprxNetwork", "1");
  EXPECT_EQ(m_Receiver->GetNic(), "eth0");
  EXPECT_EQ(Get("mpegiprxNic"), ".1");
}

// Records the changes of the receiver's adapter labels, in order.
class AdapterEvents : public Talon::IManagedEventSink {
 public:
  // Subscribes to instance .2 alone, which is why HandleEvent can leave the instance out of its
  // text.
  explicit AdapterEvents(Talon::CServerDataEngine& engine) : m_Engine(engine) {
    for (const char* label : {"mpegiprxLinkStatus", "mpegiprxNic", "mpegiprxNetwork"})
      m_Engine.SubscribeVar(label, this, ".2");
  }
  // The engine holds a plain pointer to this sink, so it must be off the subscriptions before the
  // events vector is destroyed.
  ~AdapterEvents() override { m_Engine.UnsubscribeAllAndWait(this); }
  void HandleEvent(const std::string& label, const Talon::COid&, const std::string&, const std::string& newValue,
                   const Talon::CParam&) override {
    events.push_back(label + "=" + newValue);
  }
  // Read by the test right after a write and without a lock, so the test counts on the events
  // having been delivered by then.
  std::vector<std::string> events;

 private:
  Talon::CServerDataEngine& m_Engine;
};

// A network or NIC write changes each label once: the adapter's link, the label that
// follows the choice, then the written label itself (stored once the write is executed).
TEST_F(MpegIpReceiveTest, NicAndNetworkWritesRaiseEachChangeOnce) {
  Set("networkconnectorLinkStatus", ".2", "1");  // eth1 down
  Build();
  // Created after Build, so that the label changes of the start-up are not recorded.
  AdapterEvents recorder(m_Engine);
  Write("mpegiprxNetwork", "2");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"mpegiprxLinkStatus=1", "mpegiprxNic=.2", "mpegiprxNetwork=2"}));
  recorder.events.clear();
  Write("mpegiprxNic", ".1");
  // The mirror of the case above: now the network label follows the choice and the written NIC
  // label comes last.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"mpegiprxLinkStatus=2", "mpegiprxNetwork=1", "mpegiprxNic=.1"}));
  EXPECT_EQ(Get("mpegiprxLinkStatus"), "2");
}

class MpegIpReceiveOneAdapterTest : public MpegIpReceiveTest {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp, so that it is in force while the fixture is being prepared.
    m_SecondAdapter = false;
    MpegIpReceiveTest::SetUp();
  }
};

TEST_F(MpegIpReceiveOneAdapterTest, NetworkTwoWithoutASecondAdapterChangesNothing) {
  Build();
  // The write itself must still succeed; it just selects no adapter.
  Write("mpegiprxNetwork", "2");
  EXPECT_EQ(m_Receiver->GetNic(), "eth0");
  EXPECT_EQ(Get("mpegiprxNic"), ".1");
}

TEST_F(MpegIpReceiveTest, SourceRowsFillTheFilterAndReconfigureAtOnce) {
  Build();
  // The last four numbers of the instance are the source address: .2.1.4.10.0.0.7 gives 10.0.0.7.
  // Status 4 and 5 both add the source, 6 removes it.
  ASSERT_TRUE(Row(".2.1.4.10.0.0.7", 4).Success());
  EXPECT_EQ(m_Socket->Take(), (Calls{"leave", "stop", "configure eth0 239.1.2.3:5000 mode 0 10.0.0.7", "start", "join"}));
  EXPECT_EQ(Get("mpegipigmpRowStatus", ".2.1.4.10.0.0.7"), "4");
  ASSERT_TRUE(Row(".2.1.4.10.0.0.8", 5).Success());
  EXPECT_EQ(Sources(), (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));
  ASSERT_TRUE(Row(".2.1.4.10.0.0.7", 6).Success());
  EXPECT_EQ(Sources(), (std::vector<std::string>{"10.0.0.8"}));
  // The removed row must be gone from the engine, not merely marked.
  EXPECT_FALSE(m_Engine.GetVar(Talon::DB_AUTH_USER, "mpegipigmpRowStatus", COid(".2.1.4.10.0.0.7"), true).Success());

  // Duplicates stay; a removal takes the first equal entry only.
  m_Receiver->AddIgmpFilterIp("10.0.0.9");
  m_Receiver->AddIgmpFilterIp("10.0.0.8");
  m_Receiver->RemoveIgmpFilterIp("10.0.0.8");
  EXPECT_EQ(Sources(), (std::vector<std::string>{"10.0.0.9", "10.0.0.8"}));
  // Clears the dirty mark of the edits above, so that the next check shows that removing an absent
  // address changes nothing.
  m_Receiver->UpdateInput(false);
  m_Receiver->RemoveIgmpFilterIp("10.0.0.1");
  EXPECT_FALSE(m_Receiver->IsDirty());

  // Rows handed over at set-up enter the filter without a reconfiguration.
  CParam values;
  m_Socket->Take();
  m_Receiver->InitRow("MpegIpRxIgmp", COid(".2.1.4"), COid(".2.1.4.10.0.0.3"), values);
  EXPECT_FALSE(m_Receiver->IsDirty());
  EXPECT_TRUE(m_Socket->Take().empty());
  EXPECT_EQ(Sources().back(), "10.0.0.3");
}

TEST_F(MpegIpReceiveTest, RowWithoutAnAddressStaysOutOfTheFilter) {
  LogCapture log("kestrel.receive.mpegip.");
  Build();
  CParam values;
  // 300 does not fit in an address byte; the second instance is too short to hold four of them.
  // Each is logged once and adds no source.
  m_Receiver->InitRow("MpegIpRxIgmp", COid(".2.1.4"), COid(".2.1.4.10.0.300.1"), values);
  m_Receiver->InitRow("MpegIpRxIgmp", COid(".2.1.4"), COid(".2.1.4.300"), values);
  EXPECT_TRUE(Sources().empty());
  EXPECT_EQ(log.Count("names no source address"), 2u);
}

TEST_F(MpegIpReceiveTest, TranslationTables) {
  // Pairs of input and expected result. Inputs outside the two known modes, even -1, fall back to
  // 0.
  const std::vector<std::pair<int, uint32_t>> filter = {{1, 0}, {2, 1}, {0, 0}, {3, 0}, {-1, 0}};
  for (const auto& c : filter)
    EXPECT_EQ(static_cast<uint32_t>(MpegIpReceive::Translate(static_cast<IgmpFilterMode_e>(c.first))), c.second)
        << c.first;
  // 0, 1 and 2 keep their value; unknown encapsulations such as 3 or 77 become 0.
  const std::vector<std::pair<uint32_t, int>> encapsulation = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {77, 0}};
  for (const auto& c : encapsulation)
    EXPECT_EQ(MpegIpReceive::Translate(static_cast<Vireo::TsInputIp::Encapsulation_e>(c.first)), c.second) << c.first;
}

TEST_F(MpegIpReceiveTest, IgmpReportOnlyInMulticastMode) {
  Build();
  m_Receiver->SendIgmpReport();
  EXPECT_EQ(m_Socket->Take(), (Calls{"join"}));
  // The destination is still multicast here, so it is the mode that silences the report, unlike
  // the join at a start, which goes by the destination.
  m_Receiver->SetStreamMode(IP_STREAM_MODE_UNICAST);
  m_Receiver->SendIgmpReport();
  EXPECT_TRUE(m_Socket->Take().empty());
}

TEST_F(MpegIpReceiveTest, RateExceedAboveSixtyMegabits) {
  Build();
  // The limit is 60 * 1024 * 1024 = 62914560 bits per second and still counts as within the rate;
  // one bit more gives "2". The final 1000 shows that the status falls back to "1".
  const std::vector<std::pair<uint64_t, const char*>> cases = {
      {0, "1"}, {62914560, "1"}, {62914561, "2"}, {1000000000, "2"}, {1000, "1"}};
  for (const auto& c : cases) {
    m_Socket->bitrate = c.first;
    // This read is what refreshes the status label, so it has to come before the Get below; no
    // status pass is run here.
    EXPECT_EQ(m_Receiver->GetRxBitrate(), c.first);
    EXPECT_EQ(Get("mpegiprxRateExceedStatus"), c.second) << c.first;
  }
}

TEST_F(MpegIpReceiveTest, StatusPassFollowsSyncAndCounterChanges) {
  Build();
  Vireo::TsInputIp::IpStatus_t ip;
  ip.packetsPerDatagram = 7;
  ip.encapsulation = Vireo::TsInputIp::EncapsulationRtp;
  // Reports the stream to the receiver once. It must remember this through the out-of-sync pass,
  // because nothing reports it again before the 7 is expected.
  m_Socket->ipStatus(ip);
  // Out of sync: zeros whatever the input reported.
  Set("inputsrcSync", ".2", "2");
  m_Receiver->UpdateStatus();
  EXPECT_EQ(Get("mpegiprxTsPacketsPerIpPacket"), "0");
  EXPECT_EQ(Get("mpegiprxEncapsulation"), "0");
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "1");
  Set("inputsrcSync", ".2", "1");
  m_Receiver->UpdateStatus();
  EXPECT_EQ(Get("mpegiprxTsPacketsPerIpPacket"), "7");
  EXPECT_EQ(Get("mpegiprxEncapsulation"), "2");

  // Counters that move give 2 once; equal ones give 1 again, even when not zero.
  m_Socket->rtp.lost = 3;
  m_Socket->rtp.outOfOrder = 1;
  // The counts go from 0 and 0 to 3 and 1, a change, hence status "2"; the pass after it finds 3
  // and 1 again and returns to "1".
  m_Receiver->UpdateStatus();
  EXPECT_EQ(Get("mpegiprxRtpLostCount"), "3");
  EXPECT_EQ(Get("mpegiprxRtpOutOfOrderCount"), "1");
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "2");
  m_Receiver->UpdateStatus();
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "1");
  // A reset: the counters drop to 0, seen as a change once, and stamped.
  Set("datetimeNow", ".0", "2026-12-17 04:00:00");
  Write("mpegiprxCountReset", "1");
  EXPECT_EQ(Get("mpegiprxLastCounterReset"), "2026-12-17 04:00:00");
  // The reset cleared the socket's counters; this pass brings the zeros into the labels, and the
  // step from 3 to 0 counts as a change.
  m_Receiver->UpdateStatus();
  EXPECT_EQ(Get("mpegiprxRtpLostCount"), "0");
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "2");
  m_Receiver->UpdateStatus();
  EXPECT_EQ(Get("mpegiprxRtpStatus"), "1");
}

TEST_F(MpegIpReceiveTest, DroppedDatagramsAreToldOncePerPass) {
  LogCapture log("kestrel.receive.mpegip.");
  Build();
  m_Socket->counters.unrecognised = 4;
  m_Socket->counters.leftoverBytes = 100;
  m_Receiver->UpdateStatus();
  // The totals have not moved since the first pass, so this one must add no log line.
  m_Receiver->UpdateStatus();
  EXPECT_EQ(log.Count("dropped datagrams"), 1u);
  EXPECT_TRUE(log.Has("4 neither RTP nor TS"));
}

TEST_F(MpegIpReceiveTest, SelectionAsPrimaryAsksForABufferClear) {
  Build();
  Set("inputClearBufferState", ".0", "2");
  // Another source is primary first, so that the next line is a real change to .2.
  Set("inputPrimarySrc", ".0", ".7");
  Set("inputPrimarySrc", ".0", ".2");
  Write("mpegiprxDestinationPort", "5002");
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
  Set("inputClearBufferState", ".0", "2");
  // A new backup while .2 stays primary: the port write that follows must not ask for a clear. The
  // port changes in both halves, so the port alone is not the cause.
  Set("inputBackupSrc", ".0", ".6");
  Write("mpegiprxDestinationPort", "5004");
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "2");
}

class IgmpVersionTest : public MpegIpReceiveTest {
 protected:
  // An output stream does not create directories, hence the mkdir. The temporary stream closes at
  // the end of its statement, so the table is complete on disk before the receiver reads it; each
  // call replaces the former table.
  void WriteTable(const std::string& text) {
    ASSERT_EQ(std::system(("mkdir -p " + m_Root + "/proc/net").c_str()), 0);
    std::ofstream(m_Root + "/proc/net/igmp") << text;
  }
};

TEST_F(IgmpVersionTest, ReadsTheWholeTableAndMatchesTheDeviceExactly) {
  LogCapture log("kestrel.receive.mpegip.");
  Build();
  const std::string head = "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n";
  std::string filler;
  // Forty group lines of 33 bytes put the wanted device more than 1300 bytes into the table, so a
  // reader that stops after a short first block would miss it.
  for (int i = 0; i < 40; ++i) filler += "\t\t\t\t010000E0     1 0:00000000\t\t0\n";
  struct Case_t {
    const char* name;
    // The entry starting with a zero byte needs its explicit length of 10; built from the bare
    // literal, the string would be empty.
    std::string text;
    IgmpVersion_e version;
    // Expected exactly once in the log; with nullptr the log is not checked.
    const char* error;
  };
  // The eth10 rows guard against matching by prefix: in "longer name first" such a match would
  // return version 2 from eth10 instead of 3 from eth1.
  const std::vector<Case_t> cases = {
      {"plain", head + "1\tlo        :     1      V3\n2\teth1      :     1      V2\n", IGMP_VERSION_2, nullptr},
      {"late in a long table", head + "1\tlo        :     1      V3\n" + filler + "2\teth1      :     1      V1\n",
       IGMP_VERSION_1, nullptr},
      {"longer name first", head + "3\teth10     :     1      V2\n4\teth1      :     1      V3\n", IGMP_VERSION_3,
       nullptr},
      {"absent", head + "3\teth10     :     1      V2\n", IGMP_VERSION_NOT_FOUND, "Failed to find interface in eth1"},
      {"bad version", head + "4\teth1      :     1      V7\n", IGMP_VERSION_NOT_FOUND, "Invalid IGMP version (7) found"},
      {"no version", head + "4\teth1      :     1\n", IGMP_VERSION_NOT_FOUND, "Failed to find version in /proc/net/igmp"},
      {"binary noise", std::string("\0\x01\xff\n9 eth1", 10), IGMP_VERSION_NOT_FOUND,
       "Failed to find version in /proc/net/igmp"},
  };
  for (const Case_t& c : cases) {
    WriteTable(c.text);
    // Several rows expect the same message, so each must count from an empty log.
    log.Clear();
    EXPECT_EQ(m_Receiver->GetNicIgmpVer("eth1"), c.version) << c.name;
    if (c.error) {
      EXPECT_EQ(log.Count(c.error), 1u) << c.name;
    }
  }
  ASSERT_EQ(std::system(("rm -f " + m_Root + "/proc/net/igmp").c_str()), 0);
  log.Clear();
  // The status pass reads the table as well: without the file it logs the failure and the label
  // shows "0".
  m_Receiver->UpdateStatus();
  EXPECT_TRUE(log.Has("Unable to open file /proc/net/igmp"));
  EXPECT_EQ(Get("mpegiprxIgmpVersion"), "0");
}

}  // namespace
