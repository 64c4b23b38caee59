// The package receiver as the SoC builds it, in a temporary root, fed by socat and by
// hand-made senders on loopback.
#include "HisiReceiveUpgradeFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "LogCapture.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"

namespace {

// A file that is missing reads as "", just like an empty one; where the difference matters the
// tests ask for existence and size as well.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tests the condition before the deadline, so it is evaluated at least once, then again about
// every 5 ms. False means the time ran out.
bool WaitUntil(const std::function<bool()>& ready, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The same n and seed give the same bytes, so a transfer can be compared whole and a failure
// repeats.
std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Returns a descriptor the caller must close, or -1 when the connection fails; the stop test uses
// the -1 as proof that nobody listens any more.
int Connect(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class ReceiverTest : public ::testing::Test {
 protected:
  SysEnv::Testing::TempRoot m_tmp{"rcv"};  // the path root while the fixture lives
  void SetUp() override {
    ASSERT_TRUE(m_tmp.Ok());
    m_root = m_tmp.Path();
    std::filesystem::create_directories(m_root + "/cache");
    // Loopback plays the controller, so a sender on this machine with the usual source address is
    // accepted.
    m_settings.controllerAddress = "127.0.0.1";
    m_settings.listenAddress = "127.0.0.1";
    // The kernel picks a free port, so the tests do not depend on 8888 being unused; senders ask
    // GetPort() for it.
    m_settings.port = 0;
  }
  void TearDown() override {
    // The receiver goes while the temporary root it writes in still exists.
    m_receiver.reset();
  }
  // Settings are copied when the receiver is made, so a test changes m_settings before this call.
  // The wait is needed because the thread publishes its port only once it listens.
  void Start() {
    m_receiver.reset(new HisiReceiveUpgradeFile(m_settings));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->GetPort() != 0; }));
  }
  std::string Target() { return m_root + "/cache/update.zip"; }
  // socat sends the file's bytes and closes; its exit status.
  int SocatSend(const std::string& content, const std::string& bind = "") {
    const std::string file = m_root + "/package";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    std::string command = "socat -u FILE:" + file + " TCP:127.0.0.1:" + std::to_string(m_receiver->GetPort());
    // Another loopback address as the source makes socat look like a foreign peer.
    if (!bind.empty()) command += ",bind=" + bind;
    return std::system(command.c_str());
  }
  // Waits until the log says how the last transfer ended.
  std::string Outcome(Capture& log) {
    // When several outcome lines are seen together the last one wins. "" after the 10 s of
    // WaitUntil means that no transfer ended. Tests call this before reading the target, since
    // socat's exit says only that the bytes were sent, not that the file is in place.
    std::string outcome;
    WaitUntil([&] {
      for (const std::string& line : log.Lines()) {
        if (line.find("recv file successfule!") != std::string::npos) outcome = "received";
        if (line.find("recv file failed!") != std::string::npos) outcome = "failed";
        if (line.find("refused") != std::string::npos) outcome = "refused";
      }
      return !outcome.empty();
    });
    return outcome;
  }

  std::string m_root;
  HisiReceiveUpgradeFile::Settings_t m_settings;
  std::unique_ptr<HisiReceiveUpgradeFile> m_receiver;
};

}  // namespace

TEST_F(ReceiverTest, EveryTransferReplacesThePackageWhole) {
  Capture log("hisiav.HisiReceiveUpgradeFile");
  const mode_t saved = umask(0);  // the mode does not depend on the process's mask
  Start();
  // 3145745 bytes, 17 past a multiple of both the read chunk (1536) and the write batch (65536).
  // As a batch stays below 67072 bytes, the file takes at least 47 of them, which exercises the
  // repeated flush and the final one.
  const std::string first = Bytes(3 * 1024 * 1024 + 17, 1);
  ASSERT_EQ(SocatSend(first), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_EQ(Slurp(Target()), first);
  struct stat st;
  ASSERT_EQ(stat(Target().c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A shorter second package leaves nothing of the first.
  const std::string second = Bytes(1000, 2);
  ASSERT_EQ(SocatSend(second), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_EQ(Slurp(Target()), second);
  // An empty stream is an empty package.
  ASSERT_EQ(SocatSend(""), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_TRUE(std::filesystem::exists(Target()));
  // The size is asked for directly, because Slurp could not tell an empty package from a missing
  // one.
  EXPECT_EQ(std::filesystem::file_size(Target()), 0u);
  EXPECT_FALSE(std::filesystem::exists(Target() + ".part"));
  umask(saved);
}

TEST_F(ReceiverTest, OnlyTheControllerMayReplaceThePackage) {
  Capture log("hisiav.HisiReceiveUpgradeFile");
  Start();
  ASSERT_EQ(SocatSend("version=1.0\n"), 0);
  ASSERT_EQ(Outcome(log), "received");
  // The exit status is left unchecked: the receiver closes this connection without reading it, and
  // how socat reports that does not matter here.
  SocatSend("version=6.6\nforged\n", "127.0.0.2");
  EXPECT_EQ(Outcome(log), "refused");
  EXPECT_EQ(Slurp(Target()), "version=1.0\n");
  // The controller is still served afterwards.
  ASSERT_EQ(SocatSend("version=2.0\n"), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_EQ(Slurp(Target()), "version=2.0\n");
}

TEST_F(ReceiverTest, ACutOrSilentStreamLeavesThePreviousPackage) {
  Capture log("hisiav.HisiReceiveUpgradeFile");
  // With polls of 200 ms a silent sender is dropped after three empty rounds, about 0.6 s, instead
  // of the default 30 s.
  m_settings.idleMs = 600;
  Start();
  ASSERT_EQ(SocatSend("version=1.0\n"), 0);
  ASSERT_EQ(Outcome(log), "received");
  // Reset mid-stream: half a package, then an RST.
  int fd = Connect(m_receiver->GetPort());
  ASSERT_GE(fd, 0);
  const std::string half = Bytes(200000, 3);
  ASSERT_EQ(write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Lingering switched on with zero seconds makes close send a reset. An ordinary close would
  // reach the receiver as a read of 0, and the half package would count as complete.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
  EXPECT_EQ(Outcome(log), "failed");
  EXPECT_EQ(Slurp(Target()), "version=1.0\n");
  // A sender that goes quiet is dropped, and the next one is served.
  fd = Connect(m_receiver->GetPort());
  ASSERT_GE(fd, 0);
  // The descriptor stays open until the end of the test, so the receiver sees neither an end nor
  // an error and only the idle limit can finish this transfer.
  ASSERT_EQ(write(fd, "version=9", 9), 9);
  EXPECT_EQ(Outcome(log), "failed");
  ASSERT_EQ(SocatSend("version=3.0\n"), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_EQ(Slurp(Target()), "version=3.0\n");
  close(fd);
  EXPECT_FALSE(std::filesystem::exists(Target() + ".part"));
}

// A transfer that cannot write its file, or whose sender dies, ends that connection only: the
// receiver keeps listening and serves the next one. A link left at the temporary name is
// replaced, and what it points to is not written.
TEST_F(ReceiverTest, AFailedTransferNeverStopsTheReceiver) {
  Capture log("hisiav.HisiReceiveUpgradeFile");
  Start();
  const std::string part = Target() + ".part";
  // unlink does not remove a directory, so the name stays taken and the exclusive open fails.
  std::filesystem::create_directories(part + "/held");  // a temporary name nothing can take
  ASSERT_EQ(SocatSend("version=1.0\n"), 0);
  std::string lines;
  // Collects the lines itself instead of calling Outcome, because the text of the open error is
  // checked as well as the failure.
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& line : log.Lines()) lines += line + "\n";
    return lines.find("recv file failed!") != std::string::npos;
  }));
  EXPECT_NE(lines.find("call open faild"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Target()));
  // Frees the temporary name, so that the link below can take it.
  std::filesystem::remove_all(part);

  const std::string elsewhere = m_root + "/elsewhere";
  std::ofstream(elsewhere) << "keep";
  std::filesystem::create_symlink(elsewhere, part);
  ASSERT_EQ(SocatSend("version=2.0\n"), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_EQ(Slurp(Target()), "version=2.0\n");
  EXPECT_EQ(Slurp(elsewhere), "keep");

  // A sender killed mid-stream; whatever its end looked like, the next sender is served.
  const pid_t sender = fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    // The child uses only the port number and a socket of its own; the receiver's thread does not
    // exist in it after the fork.
    const int fd = Connect(m_receiver->GetPort());
    const std::string half = Bytes(100000, 4);
    // Holds the connection open after the write, so that it ends by the kill and not by the
    // child's own exit.
    if (fd >= 0 && write(fd, half.data(), half.size()) > 0) pause();
    // Leaves without running the destructors and exit handlers copied from the test process.
    _exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(sender, SIGKILL);
  int status = 0;
  // Reaps the child and makes sure it is gone, its socket closed, before the outcome is awaited.
  waitpid(sender, &status, 0);
  // Asks only for some outcome: when a process dies the kernel closes its socket, and the receiver
  // may see that as an orderly end.
  EXPECT_NE(Outcome(log), "");
  ASSERT_EQ(SocatSend("version=3.0\n"), 0);
  EXPECT_EQ(Outcome(log), "received");
  EXPECT_EQ(Slurp(Target()), "version=3.0\n");
  // The thread sets the port back to 0 when it leaves its loop, so a nonzero value shows that it
  // is still serving.
  EXPECT_NE(m_receiver->GetPort(), 0);
}

TEST_F(ReceiverTest, StopsWithinASecondWhileWaitingAndFreesThePort) {
  Start();
  const unsigned short port = m_receiver->GetPort();
  const auto start = std::chrono::steady_clock::now();
  m_receiver.reset();
  // One second leaves room for several of the 200 ms polls between which the stop flag is read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(Connect(port), -1);
  // Stopped in the middle of a transfer as well.
  Start();
  const int fd = Connect(m_receiver->GetPort());
  ASSERT_GE(fd, 0);
  // Three bytes and then silence keep the receiver waiting inside a transfer. The idle limit is at
  // its default of 30 s, so a quick return can come only from the stop.
  ASSERT_EQ(write(fd, "abc", 3), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto again = std::chrono::steady_clock::now();
  m_receiver.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
  close(fd);
  // The three bytes did not become a package: a stop counts as a failed transfer.
  EXPECT_FALSE(std::filesystem::exists(Target()));
}

// Calls Load directly, with no receiver running. The rows cover an empty file, a good one, and bad
// values, each of which must leave its default: an address with a tail, one with three parts, one
// with a leading blank, and the ports 70000 and -1.
TEST_F(ReceiverTest, SettingsFileNamesPeerAndPortAndRejectsWhatDoesNotParse) {
  std::filesystem::create_directories(m_root + "/system/vendor/etc");
  log4cpp::Category& category = log4cpp::Category::getInstance("hisiav.HisiReceiveUpgradeFile");
  struct Row_t {
    const char* file;
    const char* peer;
    const char* listen;
    unsigned short port;
  } rows[] = {
      {"", "192.168.37.95", "0.0.0.0", 8888},
      {"controllerAddress=127.0.0.1\nlistenAddress=127.0.0.1\nport=9000\n", "127.0.0.1", "127.0.0.1", 9000},
      {"controllerAddress=1.2.3.4,x\nport=70000\n", "192.168.37.95", "0.0.0.0", 8888},
      {"controllerAddress=1.2.3\nlistenAddress= 127.0.0.1\nport=-1\n", "192.168.37.95", "0.0.0.0", 8888},
  };
  for (const Row_t& row : rows) {
    // Truncated for each row, so no key of the row before survives. The temporary stream is closed
    // at the end of the statement, before Load reads the file.
    std::ofstream(m_root + HisiReceiveUpgradeFile::Settings_t::kFile, std::ios::trunc) << row.file;
    const HisiReceiveUpgradeFile::Settings_t s = HisiReceiveUpgradeFile::Settings_t::Load(category);
    EXPECT_EQ(s.controllerAddress, row.peer) << row.file;
    EXPECT_EQ(s.listenAddress, row.listen) << row.file;
    EXPECT_EQ(s.port, row.port) << row.file;
  }
}
