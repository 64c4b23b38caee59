// The run command's web API: "kestrel-sim --check" in a fresh root, in a network namespace
// of its own, on a free port: the printed administrator logs in through nginx, reads a
// variable and logs out; a second run on the same root logs in with the same password.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "WebApi.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

using SysEnv::Testing::Slurp;

}  // namespace

TEST(WebRunTest, TheCheckLogsInThroughNginxAsThePrintedAdministratorEveryRun) {
  for (const char* tool : {"nginx", "spawn-fcgi", "curl"})
    if (Launcher::FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  char tmpl[] = "/tmp/kwebXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string root = dir + "/root";
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    const int port = SysEnv::Testing::FreeLoopbackPort();
    int failed = 0;
    for (int run = 1; run <= 2; ++run) {
      const std::string out = dir + "/run" + std::to_string(run) + ".out";
      const pid_t pid = SysEnv::Testing::SpawnInRoot(
          {KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--web-port", std::to_string(port), "--check"},
          root, out, out);
      if (SysEnv::Testing::WaitSpawned(pid, 300000) != 0) failed |= run;
    }
    return failed;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  const std::string first = Slurp(dir + "/run1.out"), second = Slurp(dir + "/run2.out");
  EXPECT_EQ(rc, 0) << first << "\n----\n" << second;
  const std::string password = Slurp(root + "/sim/web-password");
  ASSERT_EQ(password.size(), 20u);
  struct stat st;
  ASSERT_EQ(stat((root + "/sim/web-password").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  for (const std::string& out : {first, second}) {
    EXPECT_NE(out.find("user admin, password " + password), std::string::npos) << out;
    EXPECT_NE(out.find("web read as admin: {\"unitSerialNumber\":{\".0\":"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  }
  // The clear password is not left for the framework's first-run file.
  EXPECT_FALSE(std::filesystem::exists(root + "/var/config/talon/admin.json"));
  // Every request is in nginx's log, without a query string (the check sends its values,
  // the session id too, in the body).
  const std::string access = Slurp(root + "/var/run/nginx/access.log");
  EXPECT_NE(access.find("\"POST /api HTTP/1.1\" 200"), std::string::npos) << access;
  EXPECT_EQ(access.find('?'), std::string::npos) << access;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
