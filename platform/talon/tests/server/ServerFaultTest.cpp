// The server's socket under faults of its own process: no descriptor left for a new client,
// and other threads creating files while it starts listening.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoModel.h"
#include "ServerProcess.h"
#include "TempRoot.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"

using namespace Talon;

namespace {

// Every change of the process umask made while armed: the umask is process-wide, so a
// library that sets it races with every thread creating a file meanwhile.
std::atomic<bool> g_watchUmask{false};
std::atomic<int> g_umaskChanges{0};

}  // namespace

extern "C" mode_t umask(mode_t mask) {
  using Fn = mode_t (*)(mode_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "umask"));
  if (g_watchUmask) ++g_umaskChanges;
  return real(mask);
}

namespace {

// CPU seconds a process has used (user and system).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::unique_ptr<CTalonServer> MakeServer(const std::string& socket, std::unique_ptr<CServerOpts>& opts) {
  std::vector<std::string> args{"kestreld", "-f", "--socket", socket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  opts.reset(new CServerOpts(static_cast<int>(args.size()), argv.data(), "", ""));
  Demo::DeclareModel();
  auto server = std::make_unique<CTalonServer>(*opts, "");
  server->GetDataEngine().CreateGroup("Demo", COid(0), nullptr);
  return server;
}

}  // namespace

// Clients beyond the server's descriptors wait in the backlog: the accept thread pauses
// instead of spinning on a readable socket it cannot accept from, and serves them once
// descriptors come back.
TEST(ServerFaultTest, OutOfDescriptorsTheServerWaitsQuietlyAndRecovers) {
  TempRoot root;
  const std::string socket = root.Path() + "/f.sock";
  ServerProcess server;
  setenv("TALON_TEST_SPARE_FDS", std::to_string(CTalonServer::kSpareFds + 4).c_str(), 1);
  bool started = server.Start(root.Path(), socket);
  unsetenv("TALON_TEST_SPARE_FDS");
  ASSERT_TRUE(started);

  std::vector<int> held;
  for (int i = 0; i < 12; ++i) {
    int fd = ConnectUnix(socket);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server takes what it can
  double before = CpuSeconds(server.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double used = CpuSeconds(server.Pid()) - before;
  EXPECT_LT(used, 0.25) << "the server burns its CPU while clients wait";

  // A client arriving now is served once the held connections go.
  auto late = std::async(std::launch::async, [&socket] {
    CTalonClient client("talon.uigate", 10000, socket);
    return client.ReadVar("talon.uigate", "demoLevel", ".0", true);
  });
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  for (int fd : held) close(fd);
  CRet r = late.get();
  EXPECT_TRUE(r.Success()) << r.Msg();
  EXPECT_EQ(CParam(r.Val()).ToString(), "5");
  EXPECT_EQ(server.Stop(), 0);
}

// The socket is the owner's alone and its directory too, whatever the umask, and starting
// to listen leaves the process umask alone (another thread may be creating files).
TEST(ServerFaultTest, ListeningLeavesTheUmaskAloneAndTheSocketOwnerOnly) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    TempRoot root;
    const std::string socket = root.Path() + "/run/talon/u.sock";
    std::unique_ptr<CServerOpts> opts;
    auto server = MakeServer(socket, opts);
    ASSERT_TRUE(server->StartServer());
    mode_t old = ::umask(mask);
    g_umaskChanges = 0;
    g_watchUmask = true;
    bool listening = server->StartListening();
    g_watchUmask = false;
    ::umask(old);
    ASSERT_TRUE(listening);
    EXPECT_EQ(g_umaskChanges.load(), 0) << "umask " << std::oct << mask;
    struct stat st {};
    ASSERT_EQ(stat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << std::oct << mask;
    ASSERT_EQ(stat((root.Path() + "/run/talon").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "umask " << std::oct << mask;
    CTalonClient client("talon.uigate", 5000, socket);
    EXPECT_TRUE(client.ReadVar("talon.uigate", "demoLevel", ".0", true).Success());
  }
}
