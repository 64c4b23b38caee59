/*
 * Checks path resolution, real and simulated command runs, and the network namespace helper. The
 * fixture gives each of its tests a fresh root directory and clears the shared runner, because
 * root, flag, records and answers are process-wide and would leak from one test to the next. The
 * real runs start small programs and look at exit status, output and time limits; the simulated
 * one compares the in-memory records with the log file.
 */
#include "sysenv/CommandRunner.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

class SysEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sysenvXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    // The extra slash is deliberate input: Root() must give the path back without it.
    SysEnv::SetRoot(m_root + "/");
    // The command log goes to "/tmp" under the root, and opening it for append creates the file
    // but not its directory.
    ASSERT_EQ(mkdir((m_root + "/tmp").c_str(), 0755), 0);
    SysEnv::CommandRunner::Instance().ClearRecorded();
    SysEnv::CommandRunner::Instance().ClearAnswers();
  }
  void TearDown() override {
    SysEnv::SetSimulated(false);
    SysEnv::SetRoot("");
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS keeps
    // the walk from following symbolic links out of the tree.
    nftw(m_root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  std::string m_root;
};

TEST_F(SysEnvTest, PathsResolveUnderTheRoot) {
  EXPECT_EQ(SysEnv::Root(), m_root);
  EXPECT_EQ(SysEnv::Path("/dev/ttyUL0"), m_root + "/dev/ttyUL0");
  EXPECT_EQ(SysEnv::Path("relative/file"), "relative/file");
  EXPECT_EQ(SysEnv::Path(""), "");
  // A root of "/" is stored as "", so the path must not come out as "//dev/ttyUL0". TearDown
  // deletes by m_root and is not affected.
  SysEnv::SetRoot("/");
  EXPECT_EQ(SysEnv::Path("/dev/ttyUL0"), "/dev/ttyUL0");
}

TEST_F(SysEnvTest, RunsWithArgvAndNoShell) {
  // A shell would expand the variable and run the second command.
  auto r = SysEnv::CommandRunner::Instance().Run({"echo", "$HOME; false"});
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "$HOME; false\n");

  r = SysEnv::CommandRunner::Instance().Run({"false"});
  EXPECT_EQ(r.status, 1);
  r = SysEnv::CommandRunner::Instance().Run({"no-such-program-here"});
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.status, -1);
}

TEST_F(SysEnvTest, AnUnknownExitStatusIsNoSuccess) {
  // With SIGCHLD ignored the kernel reaps the child itself and its status is lost.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  // The two calls take the two ways of waiting in Execute: without a limit a blocking waitpid,
  // with one the polling loop. "false" is used in both, so a status of 0 could only be an invented
  // one.
  auto waited = SysEnv::CommandRunner::Instance().Run({"false"});
  auto timed = SysEnv::CommandRunner::Instance().Run({"false"}, 5000);
  // Restored before the checks, as an ignored SIGCHLD would spoil the exit status of children in
  // later tests.
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(waited.ran);
  EXPECT_NE(waited.status, 0);
  EXPECT_TRUE(timed.ran);
  EXPECT_NE(timed.status, 0);
}

TEST_F(SysEnvTest, TimeoutKillsTheProgram) {
  auto r = SysEnv::CommandRunner::Instance().Run({"sleep", "5"}, 100);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.status, -1);
}

TEST_F(SysEnvTest, TimeoutHoldsAfterTheProgramClosesItsOutput) {
  // Closing both streams gives the runner end of file at once, so the 200 ms limit has to be
  // enforced by the wait for the exit, not by the read loop.
  auto r = SysEnv::CommandRunner::Instance().Run({"sh", "-c", "exec >&- 2>&-; sleep 5"}, 200);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.status, -1);
  // The same early end of file, but the program exits within its limit, so its real status must
  // come through.
  r = SysEnv::CommandRunner::Instance().Run({"sh", "-c", "exec >&- 2>&-; exit 3"}, 5000);
  EXPECT_EQ(r.status, 3);
}

TEST_F(SysEnvTest, SimulatedBoardRecordsHostChangingCommands) {
  SysEnv::SetSimulated(true);
  auto& runner = SysEnv::CommandRunner::Instance();
  // No answer is registered yet, so this gets the default: status 0 with nothing run.
  auto r = runner.Run({"ifconfig", "eth1:1", "192.168.37.95", "netmask", "255.255.255.0"});
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.status, 0);

  runner.SetAnswer("ifconfig", [](const SysEnv::CommandRunner::Argv&) {
    SysEnv::CommandResult a;
    a.status = 0;
    a.output = "eth0      Link encap:Ethernet\n";
    return a;
  });
  r = runner.Run({"ifconfig"});
  EXPECT_EQ(r.output, "eth0      Link encap:Ethernet\n");

  // Read-only programs still run.
  r = runner.Run({"echo", "hi"});
  EXPECT_TRUE(r.ran);

  // Two, not three: "echo" was really run, and real runs are not recorded.
  ASSERT_EQ(runner.Recorded().size(), 2u);
  EXPECT_EQ(runner.Recorded()[0][1], "eth1:1");

  std::ifstream f(SysEnv::CommandRunner::RecordFile());
  std::stringstream all;
  all << f.rdbuf();
  // One line per command with the arguments joined by spaces, in the order of the calls.
  EXPECT_EQ(all.str(), "ifconfig eth1:1 192.168.37.95 netmask 255.255.255.0\nifconfig\n");
}

// A port taken on the host's loopback is free inside a fresh namespace, whose loopback is up.
TEST(NetNamespaceTest, FreshNamespaceHasItsOwnLoopback) {
  int host = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(host, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // The bind above left the port at 0, so the kernel chose one; reading it back lets the namespace
  // try exactly the port held here.
  ASSERT_EQ(getsockname(host, reinterpret_cast<sockaddr*>(&a), &len), 0);

  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    // The host socket is still open, so this bind would fail with the address in use if both
    // shared one loopback. Each step returns its own number, which tells a failed bind (1) from a
    // failed send (2) or receive (3).
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return 1;
    const char msg[] = "x";
    if (sendto(s, msg, 1, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 1) return 2;
    char got = 0;
    if (recv(s, &got, 1, 0) != 1 || got != 'x') return 3;
    return 0;
  });
  close(host);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(rc, 0);
}

}  // namespace
