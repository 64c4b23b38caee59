// The server built in this process on the simulated board, with the full unit and with the
// reduced one: the order of start-up (log lines together with the FPGA registers and host
// commands seen at each line), the feature-gated steps, the network names and services,
// what a framework client and the panel model see, and a shutdown while a client writes
// and the panel pushes (requests and pushes stop before any control object goes).
#include <gtest/gtest.h>
#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "AsiInterface.h"
#include "HdmiInterface.h"
#include "KestrelServer.h"
#include "TunerInterface.h"
#include "MpegIpTransmit.h"
#include "OutputInterface.h"
#include "SimInterfaces.h"
#include "SimulatedBoard.h"
#include "SimRoot.h"
#include "SrtRxInterface.h"
#include "SystemResources.h"
#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"
#include "panel/FpFrame.h"
#include "it6663/It6663SimFile.h"
#include "simboard/FpgaWindow.h"
#include "simboard/HdmiCable.h"
#include "simboard/MdioController.h"
#include "sysenv/CommandRunner.h"
#include "talon/CTalonClient.h"
#include "talon/CTxn.h"
#include "talon/CVersions.h"
#include "vireo/PluginFactory.h"
#include "vireo/ZixiTsInput.h"
#include "vireo/ZltpTsInput.h"

using namespace ServerTest;
using Argv = SysEnv::CommandRunner::Argv;

namespace {

const unsigned kMarker = 0xA5A5;

// Every log line of the process, with the FPGA registers 0x110 and 0xC02 and the number
// of host commands recorded at the moment it was logged.
class RecordingAppender : public log4cpp::AppenderSkeleton {
 public:
  struct Line_t {
    std::string category, message;
    uint32_t reg110, regC02;
    size_t commands;
  };
  explicit RecordingAppender(const std::string& fpga) : AppenderSkeleton("recording") { m_fpga.Open(fpga); }
  void close() override {}
  bool reopen() override { return true; }
  bool requiresLayout() const override { return false; }
  void setLayout(log4cpp::Layout*) override {}

  std::vector<Line_t> Lines() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  // The first line holding text; a line with message "" when there is none.
  Line_t Find(const std::string& text) {
    for (const Line_t& l : Lines())
      if (l.message.find(text) != std::string::npos) return l;
    return Line_t{"", "", 0, 0, 0};
  }
  size_t IndexOf(const std::string& text) {
    const std::vector<Line_t> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].message == text) return i;
    return lines.size();
  }
  // Whether a line is exactly text, on one snapshot: the server's threads may log between two
  // reads of the lines.
  bool Contains(const std::string& text) {
    const std::vector<Line_t> lines = Lines();
    for (const Line_t& l : lines)
      if (l.message == text) return true;
    return false;
  }

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    uint32_t a = 0, b = 0;
    m_fpga.Read(0x110, a);
    m_fpga.Read(0xC02, b);
    const size_t commands = SysEnv::CommandRunner::Instance().Recorded().size();
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back({event.categoryName, event.message, a, b, commands});
  }

 private:
  std::mutex m_lock;
  std::vector<Line_t> m_lines;
  SimBoard::FpgaWindow m_fpga;
};

bool Recorded(const Argv& argv, size_t upTo = SIZE_MAX) {
  const std::vector<Argv> all = SysEnv::CommandRunner::Instance().Recorded();
  for (size_t i = 0; i < all.size() && i < upTo; ++i)
    if (all[i] == argv) return true;
  return false;
}

// The SRT plug-in's receivers as the server drives them, one line per call (the test process
// loads no plug-in: this registrar stands under the plug-in's name).
class SrtJournal : public Vireo::IPluginRegistrar<Vireo::SrtModule> {
 public:
  class Input : public Vireo::SrtTsInput {
   public:
    explicit Input(SrtJournal& journal) : m_Journal(journal) {}
    void Start() override { m_Journal.Add("start"); }
    void Stop() override { m_Journal.Add("stop"); }
    void Configure(const Vireo::SrtInputConfig_t& c) override {
      m_Journal.Add("configure " + std::to_string(c.callMode) + " port " + std::to_string(c.localPort));
    }
    Vireo::SrtInputStatus_t GetStatus(bool) override { return Vireo::SrtInputStatus_t(); }
    void SubscribeTpPerSrtPacket(const CountFunctor_t&) override {}
    void UnsubscribeTpPerSrtPacket(const CountFunctor_t&) override {}

   private:
    SrtJournal& m_Journal;
  };
  class Module : public Vireo::SrtModule {
   public:
    explicit Module(SrtJournal& journal) : m_Journal(journal) {}
    Vireo::SrtTsInput* CreateSrtTsInput() override { return new Input(m_Journal); }
    Vireo::SrtTsOutput* CreateSrtTsOutput() override { return nullptr; }

   private:
    SrtJournal& m_Journal;
  };
  Vireo::SrtModule* GetPlugin() override { return new Module(*this); }
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Calls.push_back(call);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m_Lock);
    std::vector<std::string> out;
    out.swap(m_Calls);
    return out;
  }

 private:
  std::mutex m_Lock;
  std::vector<std::string> m_Calls;
};

// Receivers of one kind under a plug-in's name that report the status the test sets.
template <class Input, class Config, class Status>
class ScriptedReceivers : public Vireo::IPluginRegistrar<Input> {
 public:
  class Receiver : public Input {
   public:
    explicit Receiver(ScriptedReceivers& owner) : m_Owner(owner) {}
    void Start() override {}
    void Stop() override {}
    void Configure(const Config&) override {}
    Status GetStatus(bool) override { return m_Owner.Get(); }
    void SubscribeTpPerPacket(const typename Input::CountFunctor_t&) override {}
    void UnsubscribeTpPerPacket(const typename Input::CountFunctor_t&) override {}

   private:
    ScriptedReceivers& m_Owner;
  };
  Input* GetPlugin() override { return new Receiver(*this); }
  void Set(const Status& status) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Status = status;
  }
  Status Get() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Status;
  }

 private:
  std::mutex m_Lock;
  Status m_Status;
};

class KestrelServerTest : public ::testing::Test {
 protected:
  void Start(SimUnit::Unit_e unit, bool virtualUp, const std::string& productId = "",
             const std::function<void()>& beforeServer = {}) {
    m_root.reset(new SimRoot(unit, virtualUp));
    ASSERT_TRUE(m_root->Ok());
    if (beforeServer) beforeServer();
    if (!productId.empty()) {
      Talon::CParam config;
      ASSERT_TRUE(config.DeserializeFile(m_root->File("/tmp/systemconfig.json")));
      config["Unit"]["ProductID"] = productId;
      ASSERT_TRUE(config.SerializeToFile(m_root->File("/tmp/systemconfig.json")));
    }
    std::ofstream(m_root->File("/usr/share/oem/oem.json")) << R"({"headerModel": "KESTREL52", "enterpriseNumber": "4711"})";
    if (!m_upgradeSettings.empty()) {
      std::filesystem::create_directories(m_root->File("/var/config"));
      std::ofstream(m_root->File("/var/config/hisiupgrade.conf")) << m_upgradeSettings;
    }
    SimBoard::FpgaWindow fpga;
    ASSERT_TRUE(fpga.Open(m_root->File("/dev/fpgamem")));
    fpga.Write(0x110, kMarker);
    fpga.Write(0xC02, kMarker);
    ASSERT_TRUE(m_root->StartPanel());

    SysEnv::CommandRunner::Instance().ClearRecorded();
    ASSERT_NE(SimulatedBoard::Load(), nullptr);  // linked in: devices and command answers
    m_log.reset(new RecordingAppender(m_root->File("/dev/fpgamem")));
    log4cpp::Category::getRoot().setPriority(log4cpp::Priority::DEBUG);
    log4cpp::Category::getRoot().addAppender(*m_log);

    m_args = {"kestreld", "-f"};
    for (std::string& a : m_args) m_argv.push_back(&a[0]);
    m_argv.push_back(nullptr);
    m_options.reset(new Talon::CServerOpts(static_cast<int>(m_args.size()), m_argv.data(), "", ""));
    m_resources.reset(new SystemResources());
    m_server.reset(new KestrelServer(*m_options, *m_resources));
  }
  // The server stopped and started again on the same root, with the settings it saved.
  void Restart() {
    m_server.reset();
    m_server.reset(new KestrelServer(*m_options, *m_resources));
  }
  void TearDown() override {
    m_server.reset();
    m_resources.reset();
    m_options.reset();
    if (m_log) log4cpp::Category::getRoot().removeAppender(m_log.get());
    if (m_root) {
      EXPECT_EQ(m_root->StopPanel(), 0);
    }
    m_root.reset();
    m_log.reset();
  }
  Talon::CServerDataEngine& Engine() { return m_server->GetTalonServer().GetDataEngine(); }
  std::string Get(const std::string& label, const Talon::COid& inst) {
    return Engine().GetVar(Talon::DB_AUTH_USER, label, inst, true).Val().ToString();
  }
  bool Has(const std::string& label, const Talon::COid& inst) {
    return Engine().GetVar(Talon::DB_AUTH_USER, label, inst, true).Success();
  }
  // The start-up lines in their order, each seen once.
  void ExpectStartupOrder() {
    const char* order[] = {"Start server", "Creating Hisi Av Interface", "Creating Base Interface",
                           "Creating Input Interface", "Creating Output Interface", "Creating Table Interface",
                           "Listen for clients", "m_StatusThread Start running"};
    size_t last = 0;
    for (const char* line : order) {
      const size_t at = m_log->IndexOf(line);
      ASSERT_LT(at, m_log->Lines().size()) << line;
      EXPECT_GE(at, last) << line;
      last = at;
    }
    // 0x110 is cleared after the server starts and before the base interface exists.
    EXPECT_EQ(m_log->Find("Start server").reg110, kMarker);
    EXPECT_EQ(m_log->Find("Creating Hisi Av Interface").reg110, 0u);
    EXPECT_EQ(m_log->Find("Creating Base Interface").reg110, 0u);
    // Nothing of the start shows a missing device.
    for (const auto& l : m_log->Lines())
      for (const char* bad : {"rtc chip not found", "not found clock chip", "Read failed. Pausing thread."})
        EXPECT_EQ(l.message.find(bad), std::string::npos) << l.category << ": " << l.message;
  }
  std::vector<std::string> AliasesByIndex() {
    Talon::CRet r = Engine().GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterAlias"));
    const Talon::CParam& byInst = r.Val()["networkadapterAlias"];
    std::vector<std::string> out;
    for (size_t i = 0; i < byInst.Length(); ++i) out.push_back(byInst[i].ToString());
    return out;
  }

  std::string m_upgradeSettings;  // written before the server starts when not empty
  std::unique_ptr<SimRoot> m_root;
  std::unique_ptr<RecordingAppender> m_log;
  std::vector<std::string> m_args;
  std::vector<char*> m_argv;
  std::unique_ptr<Talon::CServerOpts> m_options;
  std::unique_ptr<SystemResources> m_resources;
  std::unique_ptr<KestrelServer> m_server;
};

}  // namespace

TEST_F(KestrelServerTest, FullUnitStartsInOrder) {
  Start(SimUnit::Full, true);
  ExpectStartupOrder();
  EXPECT_TRUE(m_server->IsListening());
  // An SDI output exists: 0xC02 is never written. An IP output exists, handed to the
  // output selection, which declares the "Output" group.
  EXPECT_EQ(m_log->Lines().back().regC02, kMarker);
  ASSERT_TRUE(m_server->GetIpTxInterface().GetRawPtr());
  EXPECT_EQ(m_server->GetIpTxInterface()->GetStreamInfo().applied.nicName, "eth0");
  EXPECT_EQ(Get("outputState", Talon::COid(0)), "2");
  EXPECT_TRUE(m_server->HasSshTunnels());
  // One raw output per adapter, its drop count published at once; the transmitter is on eth1.
  ASSERT_EQ(m_server->GetNetworkAdapterOutputs().size(), 2u);
  for (const auto& output : m_server->GetNetworkAdapterOutputs())
    EXPECT_EQ(Get("networkadapteroutputDroppedPackets", Talon::COid(output.first)), "0") << output.first;
  ASSERT_TRUE(m_server->GetOutputInterface().GetRawPtr());
  EXPECT_EQ(m_server->GetOutputInterface()->GetMpegIpTransmit().GetNic(), "eth1");
  // eth1:1 is up: the listing is asked for before the server starts, nothing else.
  EXPECT_TRUE(Recorded({"ifconfig"}, m_log->Find("Start server").commands));
  EXPECT_TRUE(Recorded({"sysctl", "-w", "net.ipv4.igmp_max_msf=64"}, m_log->Find("Start server").commands))
      << "before any receiver is configured";
  EXPECT_FALSE(Recorded({"ifdown", "eth1"}));
  EXPECT_FALSE(m_log->Contains("eth1:1 not open, now open it"));

  // Network names and the first-start settings of eth1, applied at once.
  EXPECT_EQ(AliasesByIndex(), (std::vector<std::string>{"Network 1", "Network 2"}));
  EXPECT_TRUE(Recorded({"ifconfig", "eth1", "10.0.0.72", "netmask", "255.255.255.0", "up"}));
  // The services table, in its order and with its states (on 1, off 0).
  Talon::CRet services = Engine().GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkserviceState"));
  EXPECT_EQ(services.Val()["networkserviceState"].Length(), 8u);
  const std::pair<const char*, const char*> states[] = {{"HTTP", "1"}, {"HTTPS", "0"}, {"ICMP", "1"},
                                                        {"SNMP Traps", "0"}, {"Stream I/O", "1"}};
  for (const auto& s : states) EXPECT_EQ(Get("networkserviceState", Talon::COid::Str2Oid(s.first)), s.second) << s.first;
  EXPECT_EQ(m_server->GetMallardResource()["deviceType"].ToString(), "KESTREL52");
  EXPECT_EQ(KestrelServer::GetOemValue(Engine(), "enterpriseNumber"), "4711");
  EXPECT_EQ(KestrelServer::GetOemValue(Engine(), "noSuchKey"), "");
  EXPECT_EQ(Talon::CVersions::ToParam()["TalonSVN"]["version"].ToString(), "b'9060'");
  EXPECT_EQ(Get("datetimeNtpInterval", Talon::COid(0)), "3600000");
  // The A/V interface is built from the unit's features: two analogue outputs, two
  // decoders, four SDI audio groups, UHD and AC-3 decoding, no playback and recording.
  const std::pair<const char*, const char*> av[] = {
      {"avssconfigAudioCountAnalog", "2"}, {"avssconfigAudioDecodeCount", "2"}, {"avssconfigUhdDecodingAvail", "1"},
      {"avssconfigAc3DecodingAvail", "1"}, {"avssconfigPlaybackRecordingAvail", "0"}};
  for (const auto& a : av) EXPECT_EQ(Get(a.first, Talon::COid(1)), a.second) << a.first;
  EXPECT_TRUE(Has("analogaudioPort", Talon::COid(1, 2)));
  EXPECT_TRUE(Has("sdiaudioGroupPair1", Talon::COid(1, 1, 4)));
  EXPECT_TRUE(Has("formatLabel", Talon::COid(".1.5507")));  // 4096x2160p 16x9 60.00fps

  // A framework client reads the unit; the panel model shows the LEDs set at start-up.
  Talon::CTalonClient client("talon.uigate", 5000);
  EXPECT_EQ(client.ReadValue("hardwareName", ".1").Val().ToString(), "0534");
  EXPECT_EQ(client.ReadValue("unitSerialNumber", ".0").Val().ToString(), "KU25110037");
  EXPECT_TRUE(WaitUntil([&] {
    return m_root->PanelStatus().find("led UID off\nled INPUT off\nled ERROR off\n") != std::string::npos;
  })) << m_root->PanelStatus();
  // A raised alarm lights the error LED through the unit status.
  Engine().UpdateVar("alarmState", Talon::COid(".3.1"), "3", false, Talon::CParam(Talon::PARAM_OBJECT), true);
  EXPECT_TRUE(WaitUntil([&] { return m_root->PanelStatus().find("led ERROR on") != std::string::npos; }));
}

TEST_F(KestrelServerTest, ReducedUnitTakesTheFeatureGatedSteps) {
  Start(SimUnit::Reduced, false, "VERRINLIVEDEC");
  ExpectStartupOrder();
  // No SDI output: 0xC02 cleared, among the control objects (after the base interface).
  EXPECT_EQ(m_log->Find("Creating Base Interface").regC02, kMarker);
  EXPECT_EQ(m_log->Find("Listen for clients").regC02, 0u);
  EXPECT_EQ(Get("outputTransmitType", Talon::COid(0)), "0");
  EXPECT_FALSE(m_server->GetIpTxInterface().GetRawPtr());
  EXPECT_FALSE(m_server->HasSshTunnels());
  // eth1:1 is not listed: it is brought up again before the server starts.
  const size_t beforeStart = m_log->Find("Start server").commands;
  EXPECT_TRUE(Recorded({"ifdown", "eth1"}, beforeStart));
  EXPECT_TRUE(Recorded({"ifup", "eth1"}, beforeStart));
  EXPECT_LT(m_log->IndexOf("eth1:1 not open, now open it"), m_log->IndexOf("Start server"));
  EXPECT_EQ(Get("datetimeNtpInterval", Talon::COid(0)), "120000");
  // The splitter is there whatever the features; the SDI output is not.
  EXPECT_FALSE(m_server->GetSdiTxInterface().GetRawPtr());
  EXPECT_FALSE(Has("sdioutputVideoFormat", Talon::COid(5)));
  EXPECT_TRUE(Has("it6663Rx_5V", Talon::COid(0)));
}

// The SDI output and the splitter as a client sees them, with an HDMI source on the SDI
// output's receiver and on the splitter, whose ports then change under the running unit.
TEST_F(KestrelServerTest, SdiOutputAndSplitterThroughAClient) {
  std::string splitter;
  Start(SimUnit::Full, true, "", [&] {
    splitter = m_root->File(It6663Sim::kSystemPath);
    SimBoard::HdmiCable cable(0);
    cable.Plug();
    cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
    It6663Sim::Ports ports;
    ASSERT_TRUE(It6663Sim::ParseRaster("1920x1080p60", ports.rx));
    ports.tx[0].plugged = true;
    ASSERT_TRUE(It6663Sim::Write(splitter, ports));
  });
  ASSERT_TRUE(m_server->GetSdiTxInterface().GetRawPtr());
  Talon::CTalonClient client("talon.uigate", 5000);
  const auto read = [&](const char* label, const char* inst) { return client.ReadValue(label, inst).Val().ToString(); };
  EXPECT_TRUE(WaitUntil([&] { return read("it6663Rx_Video", ".0") == "1920x1080 P60"; })) << read("it6663Rx_Video", ".0");
  EXPECT_EQ(read("it6663Rx_HPD", ".0"), "High");
  EXPECT_EQ(read("it6663Tx1_HPD", ".0"), "High");
  EXPECT_EQ(read("it6663Tx2_HPD", ".0"), "Low");
  EXPECT_TRUE(WaitUntil([&] { return read("sdioutputIt6801SrcStreamInfo", ".5") == "1920x1080P60"; }));
  EXPECT_EQ(read("sdioutputIt6801VideoOutputConfigMode", ".5"), "YUV422_EMBSYNC_SDR");
  EXPECT_EQ(read("sdioutputAudioSrc", ".5"), "SDI_AUDIO_SRC_FROM_IT6801_SPDIF");

  // Client actions: the clock read back from the FPGA's measurement, the audio source.
  ASSERT_TRUE(client.SendOp("talon.uigate", "sdioutputClockFreqReadback", Talon::COid(5), "1").Success());
  EXPECT_TRUE(WaitUntil([&] { return read("sdioutputClockFreqDisplay", ".5") == "148500000"; }));
  ASSERT_TRUE(client.SendOp("talon.uigate", "sdioutputAudioSrcChange", Talon::COid(5), "1").Success());
  EXPECT_TRUE(WaitUntil([&] { return read("sdioutputAudioSrc", ".5") == "SDI_AUDIO_SRC_FROM_HISI_SPDIF"; }));
  SimBoard::FpgaWindow fpga;
  ASSERT_TRUE(fpga.Open(m_root->File("/dev/fpgamem")));
  uint32_t source = 0;
  fpga.Read(0xC4F, source);
  EXPECT_EQ(source, 1u);

  // A UHD source and a 1080-line sink on TX1: the splitter scales down for it.
  It6663Sim::Ports ports;
  ASSERT_TRUE(It6663Sim::ParseRaster("3840x2160p30", ports.rx));
  ports.tx[0] = {true, 1080};
  ports.tx[1].plugged = true;
  ASSERT_TRUE(It6663Sim::Write(splitter, ports));
  EXPECT_TRUE(WaitUntil([&] { return read("it6663Tx1_SplitterMode", ".0") == "CALING_DOWN_MODE"; }));
  EXPECT_EQ(read("it6663Rx_Video", ".0"), "3840x2160 P30");
  EXPECT_EQ(read("it6663Tx2_SplitterMode", ".0"), "BYPASS_MODE");
  EXPECT_EQ(read("it6663Tx2_HPD", ".0"), "High");
}

// The ASI, 8VSB and HDMI inputs follow the board lookup's keys; the HDMI input only on a
// unit without the SDI output (which drives the same receiver).
TEST_F(KestrelServerTest, BasebandInputsFollowTheBoardLookup) {
  struct Case {
    SimUnit::Unit_e unit;
    bool fitted;
    bool asi, tuner, hdmi;
  } cases[] = {
      {SimUnit::Full, false, false, false, false},
      {SimUnit::Reduced, false, false, false, false},
      {SimUnit::Full, true, true, true, false},
      {SimUnit::Reduced, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit == SimUnit::Full ? "full" : "reduced") + (c.fitted ? " fitted" : ""));
    Start(c.unit, true, "", [&] {
      if (!c.fitted) return;
      const std::string path = m_root->File("/usr/share/subsystems/boardlookup.json");
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const char* key : {"\"AsiAvail\": false", "\"VsbTunerAvail\": false", "\"HdmiInputAvail\": false"}) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        text.replace(at + std::string(key).size() - 5, 5, "true");
      }
      std::ofstream(path, std::ios::trunc) << text;
    });
    EXPECT_EQ(m_server->GetAsiInterface() != nullptr, c.asi);
    EXPECT_EQ(m_server->GetTunerInterface() != nullptr, c.tuner);
    EXPECT_EQ(m_server->GetHdmiInterface() != nullptr, c.hdmi);
    EXPECT_EQ(Has("asiinputLockStatus", Talon::COid(1)), c.asi);
    EXPECT_EQ(Has("vsbinputRfLock", Talon::COid(3)), c.tuner);
    EXPECT_EQ(Has("hdmiinputLockStatus", Talon::COid(4)), c.hdmi);
    const bool warned =
        m_log->Contains("HDMI input fitted on a unit with the SDI output: the HDMI input is not created");
    EXPECT_EQ(warned, c.fitted && c.unit == SimUnit::Full);
    TearDown();
  }
}

TEST_F(KestrelServerTest, AliasesChangedByTheUserAreKept) {
  Start(SimUnit::Full, true);
  // A user names eth0; the next start leaves both adapters alone.
  Talon::CRet r = Engine().GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterAlias"));
  const std::string eth0 = r.Val()["networkadapterAlias"].GetKey(0);
  ASSERT_TRUE(Engine().SendOp("talon.uigate", "networkadapterAlias", Talon::COid(eth0), Talon::CParam("Studio")).Success());
  m_server.reset();
  SysEnv::CommandRunner::Instance().ClearRecorded();
  m_server.reset(new KestrelServer(*m_options, *m_resources));
  EXPECT_EQ(AliasesByIndex(), (std::vector<std::string>{"Studio", "Network 2"}));
  EXPECT_FALSE(Recorded({"ifconfig", "eth1", "10.0.0.72", "netmask", "255.255.255.0", "up"}));
}

TEST_F(KestrelServerTest, ShutdownWhileAClientWritesAndThePanelPushes) {
  Start(SimUnit::Full, true);
  std::atomic<bool> stop{false};
  std::atomic<unsigned> written{0};
  // Writes that reach the base interface and the panel (UID LED) until the server is gone.
  std::thread writer([&] {
    Talon::CTalonClient client("talon.uigate", 2000);
    for (unsigned i = 0; !stop; ++i)
      if (client.SendOp("talon.uigate", "unitUidLed", ".0", i % 2 ? "1" : "0").Success()) ++written;
  });
  // A second program on the hub sends temperature pushes: serialmux hands them to the
  // server's panel link too, whose reader queues their publication on the worker.
  std::thread pusher([&] {
    XP::CStreamSocket hub(XP::CLocalSocketAddress(m_root->File("/var/run/serialmux.ttyPS1.socket")));
    unsigned char frame[16];
    for (unsigned i = 0; !stop && hub.IsValid(); ++i) {
      const unsigned char payload[2] = {0x0A, static_cast<unsigned char>(i)};
      const unsigned n = FP::FpFrame::Encode('C', payload, 2, frame, sizeof(frame));
      XP::CSlice<unsigned char> out(frame, n);
      hub.Write(out);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return written > 20; }));
  ASSERT_TRUE(WaitUntil([&] { return Get("tempReading", Talon::COid::Format("vi", "fp", 1)) != "0"; }));
  m_server.reset();
  stop = true;
  writer.join();
  pusher.join();
  // From the end of the stopping on, while the members go, no write reaches a control object.
  const std::vector<RecordingAppender::Line_t> lines = m_log->Lines();
  const size_t stopped = m_log->IndexOf("server threads stopped");
  ASSERT_LT(stopped, lines.size());
  EXPECT_LT(m_log->IndexOf("Shutting down the server..."), stopped);
  for (size_t i = stopped; i < lines.size(); ++i)
    EXPECT_NE(lines[i].message, "ExecuteOp") << lines[i].category << " line " << i;
}

// The running server follows a PHY's link as the board changes it: eth1's cable pulled and
// put back shows in its connector row within a refresh or two.
TEST_F(KestrelServerTest, ConnectorRowsFollowThePhyLink) {
  Start(SimUnit::Full, true);
  Talon::CRet names = Engine().GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterName.%"));
  std::string eth1;
  const Talon::CParam& byInst = names.Val()["networkadapterName"];
  for (size_t i = 0; i < byInst.Length(); ++i)
    if (byInst[byInst.GetKey(i)].ToString() == "eth1") eth1 = byInst.GetKey(i);
  ASSERT_FALSE(eth1.empty());
  const Talon::COid inst(eth1);
  auto linkIs = [&](const char* value) {
    return WaitUntil([&] { return Has("networkconnectorLinkStatus", inst) && Get("networkconnectorLinkStatus", inst) == value; },
                     10000);
  };
  ASSERT_TRUE(linkIs("2"));
  SimBoard::MdioController::Get(1).Phy(0)->SetLink(false, 2, true);
  EXPECT_TRUE(linkIs("1"));
  SimBoard::MdioController::Get(1).Phy(0)->SetLink(true, 1, true);
  EXPECT_TRUE(linkIs("2"));
  EXPECT_EQ(Get("networkconnectorLinkSpeedStatus", inst), "4");  // 100 Mb/s full duplex
}

// A server that cannot listen for clients says so and runs nothing periodic: kestreld then
// ends with status 1 instead of running unreachable.
TEST_F(KestrelServerTest, AServerThatCannotListenDoesNotRun) {
  Start(SimUnit::Full, true, "", [&] {
    // A directory where the client socket must go: bind fails and cannot clear it.
    std::filesystem::create_directories(m_root->File("/var/run/talon/talon.sock/x"));
  });
  EXPECT_FALSE(m_server->IsListening());
  EXPECT_TRUE(m_log->Contains("cannot listen for clients"));
  EXPECT_FALSE(m_log->Contains("m_StatusThread Start running"));
}

// The A/V SoC is found on an older version but does not answer on the network: the
// attempt waits at status 1 with the FPGA's port towards the SoC off. The shutdown ends it
// and the port is on again before the server is gone.
TEST_F(KestrelServerTest, ShutdownDuringAnUpgradeAttemptPutsThePortTowardsTheSocBackOn) {
  // A probe port whose accept queue is full: connects get no answer.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  m_upgradeSettings = "socAddress=127.0.0.1\nprobePort=" + std::to_string(ntohs(a.sin_port)) + "\n";
  Start(SimUnit::Full, true);
  SimBoard::FpgaWindow fpga;
  ASSERT_TRUE(fpga.Open(m_root->File("/dev/fpgamem")));
  auto port = [&] {
    uint32_t v = 0xFFFFFFFF;
    fpga.Read(0x900, v);
    return v;
  };
  EXPECT_EQ(Get("sdcardHisiVersion", Talon::COid(0)), "1.0.0-sim");
  Engine().UpdateVar("hisisystemSoftwareVersion", Talon::COid(0), "0.9", false, Talon::CParam(Talon::PARAM_OBJECT),
                     true);
  // The condition is published just after the status: wait for both.
  ASSERT_TRUE(WaitUntil([&] {
    return Get("hisiUpgradeStatus", Talon::COid(0)) == "1" && port() == 0 &&
           Get("hisiUpgradingCond", Talon::COid(0)) == "2";
  }));
  const auto stopAt = std::chrono::steady_clock::now();
  m_server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(15));
  EXPECT_EQ(port(), 1u);
  for (int fd : queued) close(fd);
  close(listener);
}

// Whether eth1:1 is up, read from ifconfig's listing in the layouts of both net-tools
// generations (as the simulated board answers them), and from lines that only look alike.
TEST(VirtualInterfaceTest, ListingOfEitherLayoutNamesIt) {
  char dir[] = "/tmp/viXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  SysEnv::SetRoot(dir);
  for (const char* name : {"eth0", "eth1", "eth1:10"})
    std::filesystem::create_directories(SysEnv::Path("/sys/class/net/") + name);
  for (auto layout : {SimInterfaces::LAYOUT_NET_TOOLS_1, SimInterfaces::LAYOUT_NET_TOOLS_2})
    EXPECT_FALSE(KestrelServer::ListsVirtualInterface(SimInterfaces::Listing(layout))) << layout;
  std::filesystem::create_directories(SysEnv::Path("/sys/class/net/eth1:1"));
  for (auto layout : {SimInterfaces::LAYOUT_NET_TOOLS_1, SimInterfaces::LAYOUT_NET_TOOLS_2})
    EXPECT_TRUE(KestrelServer::ListsVirtualInterface(SimInterfaces::Listing(layout))) << layout;
  // The simulated answer takes the layout the root names.
  EXPECT_EQ(SimInterfaces::Listing(), SimInterfaces::Listing(SimInterfaces::LAYOUT_NET_TOOLS_1));
  std::filesystem::create_directories(SysEnv::Path("/sim/board"));
  std::ofstream(SysEnv::Path(SimInterfaces::kLayoutFile)) << "net-tools-2\n";
  EXPECT_EQ(SimInterfaces::Listing(), SimInterfaces::Listing(SimInterfaces::LAYOUT_NET_TOOLS_2));
  EXPECT_NE(SimInterfaces::Listing().find("eth1:1: flags="), std::string::npos);
  SysEnv::SetRoot("");
  std::filesystem::remove_all(dir);

  const struct {
    const char* listing;
    bool listed;
  } cases[] = {{"eth1:1\tLink encap:Ethernet\n", true},
               {"eth0: flags=4163\neth1:1: flags=4163\n", true},
               {"eth1:1 ", true},
               {"eth1:1", false},
               {"veth1:1: flags=4163\n", false},
               {"eth1:11: flags=4163\n", false},
               {"        inet 192.168.37.95  eth1:1 \n", false}};
  for (const auto& c : cases) EXPECT_EQ(KestrelServer::ListsVirtualInterface(c.listing), c.listed) << c.listing;
}

// The settings a unit keeps (SRT the primary, ASI the backup) bring the SRT input up at the
// next start even while the FPGA has the backup on air, as after a failover: otherwise the
// primary's return is never seen and the unit stays on the backup.
TEST_F(KestrelServerTest, ASavedSrtPrimaryReceivesAtStartWhileTheBackupIsOnAir) {
  static SrtJournal journal;
  Vireo::PluginFactory<Vireo::SrtModule>::Instance().RegisterPlugin(&journal, "haivision");
  Start(SimUnit::Full, true);
  ASSERT_TRUE(m_server->GetSrtRxInterface().GetRawPtr());
  {
    Talon::CTalonClient client("talon.uigate", 30000);
    const std::pair<const char*, const char*> srt[] = {
        {"srtinputLocalPortMode", "2"}, {"srtinputLocalPort", "9000"}, {"srtinputCallMode", "2"}, {"inputsrcState", "1"}};
    for (const auto& op : srt) ASSERT_TRUE(client.SendOp("talon.uigate", op.first, Talon::COid(6), op.second).Success());
    Talon::CTxn selection;
    selection.AddOp(Talon::COp("inputPrimarySrc", ".0", ".6"));
    selection.AddOp(Talon::COp("inputBackupSrc", ".0", ".1"));
    selection.AddOp(Talon::COp("inputFailoverTrigger", ".0", "2"));
    selection.AddOp(Talon::COp("inputSrcRestoreTrigger", ".0", "2"));
    const Talon::CRet r = client.SendTxn("talon.uigate", selection);
    ASSERT_TRUE(r.Success()) << r.Serialize(false);
  }
  SimBoard::FpgaWindow fpga;
  ASSERT_TRUE(fpga.Open(m_root->File("/dev/fpgamem")));
  fpga.Write(0xA28, 1);  // the backup on air
  ASSERT_TRUE(WaitUntil([&] { return Get("inputInputActive", Talon::COid(0)) == "2"; }));
  journal.Take();

  Restart();
  EXPECT_EQ(Get("inputPrimarySrc", Talon::COid(0)), ".6");
  EXPECT_EQ(Get("inputBackupSrc", Talon::COid(0)), ".1");
  EXPECT_EQ(Get("inputInputActive", Talon::COid(0)), "2");
  // The start's switch and the buffer clear's answer may come on the server's threads.
  std::vector<std::string> calls;
  const std::vector<std::string> running = {"configure 1 port 9000", "start"};
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& c : journal.Take()) calls.push_back(c);
    return calls.size() >= 2 && std::vector<std::string>(calls.end() - 2, calls.end()) == running;
  }))
      << "the SRT primary stays idle; calls: " << calls.size();
}

// The ZLTP and Zixi inputs as a framework client sees them: validators answer a client's
// transaction with their messages, the receivers' statistics reach the client, the
// connection condition is raised and cleared with the receiver's state and reaches the event
// log, and the keys written appear in no log line.
TEST_F(KestrelServerTest, ZltpAndZixiInputsThroughAClient) {
  static ScriptedReceivers<Vireo::ZltpTsInput, Vireo::ZltpInputConfig_t, Vireo::ZltpInputStatus_t> zltp;
  static ScriptedReceivers<Vireo::ZixiTsInput, Vireo::ZixiInputConfig_t, Vireo::ZixiInputStatus_t> zixi;
  Vireo::PluginFactory<Vireo::ZltpTsInput>::Instance().RegisterPlugin(&zltp, "verrin-in");
  Vireo::PluginFactory<Vireo::ZixiTsInput>::Instance().RegisterPlugin(&zixi, "zixi-in");
  Start(SimUnit::Full, true);
  const std::string zltpKey = "Kq7-zltp-key", zixiKey = "Zx0123456789abcdefghijklmnopqrst";
  Talon::CTalonClient client("talon.uigate", 30000);
  auto send = [&](const std::vector<Talon::COp>& ops) {
    Talon::CTxn txn;
    for (const Talon::COp& op : ops) txn.AddOp(op);
    return client.SendTxn("talon.uigate", txn);
  };
  auto read = [&](const std::string& label, const std::string& inst) {
    const Talon::CRet r = client.ReadValue(label, inst);
    return r.Success() ? r.Val().ToString() : std::string();
  };
  struct Refused {
    std::vector<Talon::COp> ops;
    const char* message;
  };
  const Refused refused[] = {
      {{Talon::COp("zltpinputKey", ".10", "abc")}, "The Key is shorter than minLen 6"},
      // A row past the eighth does not exist for a client.
      {{Talon::COp("zixiinputremoteHost", ".8.9", "10.9.0.2")}, "Unknown instance .8.9"},
      {{Talon::COp("zixiinputDecryptionMode", ".8", "2"), Talon::COp("zixiinputDecryptionKey", ".8", "short-key")},
       "In AES-128 Mode, the key length must be 32 characters"},
  };
  for (const Refused& r : refused) {
    const Talon::CRet ret = send(r.ops);
    EXPECT_FALSE(ret.Success()) << r.message;
    EXPECT_NE(ret.Serialize(false).find(r.message), std::string::npos) << ret.Serialize(false);
  }
  EXPECT_EQ(read("zltpinputKey", ".10"), "");

  Vireo::ZltpInputStatus_t down;
  down.connectionError = Vireo::ZltpErrorDiscoveryTimeout;
  zltp.Set(down);
  Talon::CRet r = send({Talon::COp("zltpinputNic", ".10", ".1"), Talon::COp("zltpinputRemoteIpAddress", ".10", "10.9.0.1"),
                        Talon::COp("zltpinputRemotePort", ".10", "9000"), Talon::COp("zltpinputAuthorization", ".10", "1"),
                        Talon::COp("zltpinputEncryptionMode", ".10", "2"), Talon::COp("zltpinputKey", ".10", zltpKey),
                        Talon::COp("inputsrcState", ".10", "1")});
  ASSERT_TRUE(r.Success()) << r.Serialize(false);
  r = send({Talon::COp("zixiinputNic", ".8", ".1"), Talon::COp("zixiinputDecryptionKey", ".8", zixiKey),
            Talon::COp("zixiinputDecryptionMode", ".8", "2"), Talon::COp("inputsrcState", ".8", "1"),
            Talon::COp("zixiinputremoteHost", ".8.1", "10.9.0.2")});
  ASSERT_TRUE(r.Success()) << r.Serialize(false);
  r = send({Talon::COp("inputPrimarySrc", ".0", ".10")});
  ASSERT_TRUE(r.Success()) << r.Serialize(false);

  const std::string eventLog = m_root->File("/var/config/talon/eventlog.txt");
  auto logged = [&](const std::string& text) {
    std::ifstream in(eventLog);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil([&] { return read("zltpinputConnectionErrCond", ".10") == "2"; }));
  EXPECT_TRUE(WaitUntil([&] { return logged("ZLTP Receive Connection Error"); }));
  Vireo::ZltpInputStatus_t up;
  up.connectionState = Vireo::ZltpConnectionConnected;
  up.receivedPackets = 123456;
  up.lostPackets = 70;
  up.droppedPackets = 3;
  up.recoveredPackets = 67;
  zltp.Set(up);
  EXPECT_TRUE(WaitUntil([&] { return read("zltpinputReceivedPackets", ".10") == "123456"; }));
  EXPECT_EQ(read("zltpinputConnectionState", ".10"), "3");
  EXPECT_EQ(read("zltpinputLostPackets", ".10"), "70");
  EXPECT_EQ(read("zltpinputRecoveredPackets", ".10"), "67");
  EXPECT_TRUE(WaitUntil([&] { return read("zltpinputConnectionErrCond", ".10") == "1"; }));

  Vireo::ZixiInputStatus_t zixiUp;
  zixiUp.connectionState = Vireo::ZixiConnectionConnected;
  zixiUp.currentRemoteIndex = 1;
  zixiUp.receivedPackets = 4242;
  zixiUp.fecPackets = 99;
  zixi.Set(zixiUp);
  r = send({Talon::COp("inputPrimarySrc", ".0", ".8")});
  ASSERT_TRUE(r.Success()) << r.Serialize(false);
  EXPECT_TRUE(WaitUntil([&] { return read("zixiinputReceivedPackets", ".8") == "4242"; }));
  EXPECT_EQ(read("zixiinputConnectionState", ".8"), "3");
  EXPECT_EQ(read("zixiinputCurrentRemoteIndex", ".8"), "1");
  EXPECT_EQ(read("zixiinputFecPackets", ".8"), "99");
  EXPECT_EQ(read("zixiinputConnectionErrCond", ".8"), "1");

  for (const auto& line : m_log->Lines())
    for (const std::string& key : {zltpKey, zixiKey})
      EXPECT_EQ(line.message.find(key), std::string::npos) << line.category << ": " << line.message;
  EXPECT_FALSE(logged(zltpKey) || logged(zixiKey));
}
