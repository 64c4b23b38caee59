// The controller's end of the A/V link (the A/V interface on a framework server, in this
// process) against a SoC program in another process, over a socat pty pair between
// "<root>/dev/ttyUL2" and "<root>/soc/dev/ttyAMA2". The protocol tests run against every
// peer of AV_LINK_PEERS ("name=path;..."; by default the SoC model and plover); the tests
// that read the model's operation log or drive it through its FIFO run against the model
// alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HisiAvInterface.h"
#include "link/SsDataTables.h"
#include "sysenv/SysPath.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CVarSpecFactory.h"

#ifndef AV_LINK_PEERS
#define AV_LINK_PEERS "avmodel=" AVMODEL_BINARY ";plover=" PLOVER_BINARY
#endif

namespace {

const char* const kVersion = "model-1.0";

struct Peer_t {
  std::string name, program;
};

std::vector<Peer_t> Peers() {
  const char* env = std::getenv("AV_LINK_PEERS");
  std::stringstream list(env && *env ? env : AV_LINK_PEERS);
  std::vector<Peer_t> peers;
  for (std::string item; std::getline(list, item, ';');) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) peers.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return peers;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitUntil(const std::function<bool()>& ready, int ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// Starts a program that goes with this process, its output to a file.
pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(fd, 1);
  dup2(fd, 2);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// SIGTERM, then the exit status (-1 when it had to be killed or died of a signal).
int Stop(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

class AvLinkFixture : public ::testing::Test {
 protected:
  void StartLink(const Peer_t& peer) {
    const std::string socat = FindProgram("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is not installed";
    char dir[] = "/tmp/avlXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_root = dir;
    SysEnv::SetRoot(m_root);
    for (const char* d : {"/dev", "/soc/dev", "/soc/var/run", "/soc/system/vendor/etc", "/soc/data/var/run",
                          "/soc/proc/7"})
      std::filesystem::create_directories(m_root + d);
    std::ofstream(m_root + "/soc/system/vendor/etc/version") << "version=" << kVersion << "\n";
    // plover's: the boot is complete and Samba runs; its log beside the peer's output.
    std::ofstream(m_root + "/soc/data/decbridge.properties") << "sys.boot_completed=1\n";
    std::ofstream(m_root + "/soc/proc/7/comm") << "smbd\n";
    std::ofstream(m_root + "/soc/system/vendor/etc/plover-log4cpp.init")
        << "appender root basic file " << m_root << "/plover.log\npriority root INFO\n";
    // Variables of neighbours that the interface writes.
    Talon::CVarSpecFactory::GetVarSpec("unitStatus");
    if (!Talon::CVarSpecFactory::HasVarSpec("inputClearBufferState")) {
      Talon::CVarSpecFactory::DeclareGroup("InputLinkTest", false);
      Talon::CVarSpecFactory::DeclareVar("InputLinkTest", Talon::CVarSpec("inputClearBufferState", Talon::SCHEMA_STATUS));
    }

    m_socat = Start({socat, "-d", "-d", "pty,raw,echo=0,link=" + m_root + "/dev/ttyUL2",
                     "pty,raw,echo=0,link=" + m_root + "/soc/dev/ttyAMA2"},
                    {}, m_root + "/socat.log");
    struct stat st;
    ASSERT_TRUE(WaitUntil([&] {
      return lstat((m_root + "/dev/ttyUL2").c_str(), &st) == 0 && lstat((m_root + "/soc/dev/ttyAMA2").c_str(), &st) == 0;
    })) << Slurp(m_root + "/socat.log");

    // The controller first, as on the unit: the SoC comes up later and announces itself.
    char arg0[] = "kestreld";
    char* argv[] = {arg0, nullptr};
    m_opts.reset(new Talon::CServerOpts(1, argv, "kestreld", ""));
    m_server.reset(new Talon::CTalonServer(*m_opts, ""));
    m_iface.reset(new HisiAvInterface(m_server->GetDataEngine(), false, false, true, 2, 1, 0));
    m_iface->Initialize(*m_server);
    ASSERT_TRUE(m_server->StartListening());

    m_peerEnv = "KESTREL_ROOT=" + m_root + "/soc";
    m_peer = Start({peer.program}, {m_peerEnv}, m_root + "/peer.out");
    if (peer.name == "avmodel") {
      ASSERT_TRUE(WaitUntil([&] { return stat(Fifo().c_str(), &st) == 0; })) << Slurp(m_root + "/peer.out");
    }
  }

  void TearDown() override {
    m_iface.reset();
    m_server.reset();
    if (m_peer > 0) {
      EXPECT_EQ(Stop(m_peer), 0) << Slurp(m_root + "/peer.out");
    }
    Stop(m_socat);
    SysEnv::SetRoot("");
    std::error_code ignored;
    if (!m_root.empty() && !HasFailure()) std::filesystem::remove_all(m_root, ignored);
  }

  std::string Read(const std::string& label, const Talon::COid& inst) {
    return m_server->GetDataEngine().GetVar(Talon::DB_AUTH_USER, label, inst).Val().ToString();
  }
  unsigned HeartBeats() { return static_cast<unsigned>(std::stoul("0" + Read("hisisystemHeartBeatCount", Talon::COid(0)))); }
  std::string Fifo() const { return m_root + "/soc/var/run/avmodel.fifo"; }
  std::string OpsLog() const { return Slurp(m_root + "/soc/var/run/avmodel.ops"); }
  std::vector<std::string> OpsLines() {
    std::vector<std::string> lines;
    std::stringstream in(OpsLog());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void Command(const std::string& line) {
    const int fd = open(Fifo().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  bool Configured() { return Read("hisisystemReady", Talon::COid(0)) == "1" && HeartBeats() >= 1; }

  std::string m_root, m_peerEnv;
  pid_t m_socat = -1, m_peer = -1;
  std::unique_ptr<Talon::CServerOpts> m_opts;
  std::unique_ptr<Talon::CTalonServer> m_server;
  std::unique_ptr<HisiAvInterface> m_iface;
};

class AvLinkProtocolTest : public AvLinkFixture, public ::testing::WithParamInterface<Peer_t> {};

TEST_P(AvLinkProtocolTest, TheSocReportsReadyIsConfiguredAndItsStatusFlows) {
  StartLink(GetParam());
  ASSERT_TRUE(WaitUntil([&] { return Configured(); }, 30000)) << Slurp(m_root + "/peer.out");
  EXPECT_EQ(Read("hisisystemSoftwareVersion", Talon::COid(0)), kVersion);
  EXPECT_FALSE(m_iface->IsCheckingReady());
  // Heartbeats keep coming (one every 2 s) and set the watchdog back.
  const unsigned seen = HeartBeats();
  ASSERT_TRUE(WaitUntil([&] { return HeartBeats() >= seen + 2; }, 10000));
  EXPECT_GE(m_iface->GetDogCounter(), 25);
  // The status clear is confirmed.
  m_server->GetDataEngine().UpdateVar("inputClearBufferState", Talon::COid(".0"), "1");
  m_iface->ClearDecodeStatus();
  EXPECT_TRUE(WaitUntil([&] { return Read("inputClearBufferState", Talon::COid(".0")) == "2"; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Peers, AvLinkProtocolTest, ::testing::ValuesIn(Peers()),
                         [](const ::testing::TestParamInfo<Peer_t>& info) { return info.param.name; });

class AvModelLinkTest : public AvLinkFixture {
 protected:
  void SetUp() override {
    StartLink({"avmodel", AVMODEL_BINARY});
    if (IsSkipped()) return;
    ASSERT_TRUE(WaitUntil([&] { return Configured(); }, 30000)) << OpsLog();
  }
};

TEST_F(AvModelLinkTest, TheReadyConfigurationArrivesByteExact) {
  const std::vector<std::string> lines = OpsLines();
  const auto first = std::find(lines.begin(), lines.end(), "rx 0 95 00 00");
  ASSERT_NE(first, lines.end()) << OpsLog();
  // The unit: AC-3, two analogue outputs, one decoder, neither UHD nor playback.
  const std::vector<std::string> expected = {
      "rx 0 95 00 00", "rx 0 96 00 01", "rx 0 97 00 00", "rx 0 98 00 01", "rx 0 99 00 01", "rx 0 100 00 01",
      "rx 0 110 00 01", "rx 0 101 00 02", "rx 0 102 00 01", "rx 0 103 00 01", "rx 0 104 00 00", "rx 0 105 00 00",
      "rx 0 106 00 00", "rx 0 112 00 00000000", "rx 0 107 00 00", "rx 0 108 00 00", "rx 0 109 00 00",
      "rx 0 111 00 00", "rx 0 4 01 01", "rx 6 0 - -"};
  ASSERT_GE(static_cast<size_t>(lines.end() - first), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(first, first + expected.size()), expected);
  EXPECT_EQ((first + expected.size())->compare(0, 11, "applied 19 "), 0) << *(first + expected.size());
  // Then every setting, one end, one applied batch.
  std::vector<std::string> settings;
  auto it = first + expected.size() + 1;
  for (; it != lines.end() && *it != "rx 6 0 - -"; ++it) settings.push_back(*it);
  ASSERT_NE(it, lines.end());
  ASSERT_NE(it + 1, lines.end());
  EXPECT_EQ((it + 1)->compare(0, 8 + std::to_string(settings.size()).size() + 1,
                              "applied " + std::to_string(settings.size()) + " "),
            0);
  EXPECT_GT(settings.size(), 60u);
  for (const std::string& s : settings) EXPECT_EQ(s.compare(0, 5, "rx 0 "), 0) << s;
  for (const char* s : {"rx 0 262 00 00000c43", "rx 0 18 00 02", "rx 0 18 01 02", "rx 0 259 00 01"})
    EXPECT_EQ(std::count(settings.begin(), settings.end(), s), 1) << s;
}

TEST_F(AvModelLinkTest, AClientWriteArrivesAsOneSetAndOneTransactionEnd) {
  Talon::CTalonClient client("talon.uigate", 5000);
  ASSERT_TRUE(client.SendOp("talon.uigate", "analogaudioOutputLevel", Talon::COid(1, 2), "-3").Success());
  ASSERT_TRUE(WaitUntil([&] { return OpsLog().find("applied 1 20:01:fd") != std::string::npos; }, 5000)) << OpsLog();
  const std::string log = OpsLog();
  const size_t set = log.rfind("rx 0 20 01 fd\n");
  ASSERT_NE(set, std::string::npos);
  const std::string sequence = "rx 0 20 01 fd\nrx 6 0 - -\napplied 1 20:01:fd\n";
  EXPECT_EQ(log.compare(set, sequence.size(), sequence), 0) << log.substr(set);
  // A value out of the link type's range is refused before anything is sent.
  EXPECT_FALSE(client.SendOp("talon.uigate", "analogaudioOutputLevel", Talon::COid(1, 2), "200").Success());
}

TEST_F(AvModelLinkTest, ReportedItemsReachTheirVariablesEvenAfterGarbageOnTheLine) {
  EXPECT_TRUE(WaitUntil([&] { return Read("videoWidth", Talon::COid(1)) == "1920"; }));
  EXPECT_EQ(Read("selectedserviceServiceName", Talon::COid(1)), "Model Service");
  EXPECT_EQ(Read("selectedaudioPid", Talon::COid(1, 1)), "257");
  EXPECT_EQ(Read("videooutputCurrentOutputFormat", Talon::COid(1)), "3139");

  // Garbage: bytes outside frames, a frame cut by a new start, a frame too short to decode,
  // a frame of an unknown op id; good frames after each still count.
  Command("raw ff00aa0f0001");
  Command("raw 0f0610");
  Command("item 999 0 01");
  Command("text 226 0 After Garbage");
  EXPECT_TRUE(WaitUntil([&] { return Read("selectedserviceServiceName", Talon::COid(1)) == "After Garbage"; }));
  // Text that is not UTF-8 is kept as received and still reads through a client.
  Command("item 226 0 41ff42");
  ASSERT_TRUE(WaitUntil([&] { return Read("selectedserviceServiceName", Talon::COid(1)) == "A\xff" "B"; }));
  Talon::CTalonClient client("talon.uigate", 5000);
  Talon::CRet r = client.ReadValue("selectedserviceServiceName", ".1");
  ASSERT_TRUE(r.Success()) << r.Msg();
  EXPECT_EQ(r.Val().ToString().front(), 'A');
  EXPECT_EQ(r.Val().ToString().back(), 'B');
  const unsigned seen = HeartBeats();
  EXPECT_TRUE(WaitUntil([&] { return HeartBeats() > seen; }, 5000));
}

TEST_F(AvModelLinkTest, ARestartWithoutReadyIsAskedForReadyAndConfiguredAgain) {
  Command("restart noready");
  ASSERT_TRUE(WaitUntil([&] { return OpsLog().find("command restart noready") != std::string::npos; }));
  // The version report re-arms the check; its request, the answer and the configuration
  // follow within a few seconds.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = OpsLog();
        const size_t restart = log.find("command restart noready");
        const size_t ask = log.find("rx 0 7 01 01", restart);
        return ask != std::string::npos && log.find("rx 0 4 01 01", ask) != std::string::npos;
      },
      20000))
      << OpsLog();
  const unsigned seen = HeartBeats();
  EXPECT_TRUE(WaitUntil([&] { return HeartBeats() > seen; }, 5000));
  EXPECT_FALSE(m_iface->IsCheckingReady());
}

}  // namespace
