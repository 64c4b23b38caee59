// Session lookups of the web API: GetUsername on a live session (read, check, refresh)
// with 10, 1,000 and 10,000 session files present, beside reading and parsing that one
// file alone; and one sweep of 10,000 files (each read, none expired) timed apart.
// Goal: the lookup at 10,000 files within 1.5 times the lookup at 10.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "CCgi.h"
#include "CSessionManager.h"
#include "sysenv/SysPath.h"
#include "talon/TalonPaths.h"

using namespace Talon;

namespace {

uint64_t g_now = 0;
uint64_t FixedNow() { return g_now; }

class NoIo : public CRequestIo {
 public:
  explicit NoIo(const Env_t& env) : CRequestIo(env) {}
  size_t Read(char*, size_t) override { return 0; }
  void Write(const char*, size_t) override {}
};

// A root holding n live sessions; the sid of one of them.
class Sessions {
 public:
  // fileAge: seconds the files' modification times lie in the past.
  Sessions(size_t n, uint64_t fileAge) {
    char tmpl[] = "/tmp/uigbXXXXXX";
    m_root = mkdtemp(tmpl);
    SysEnv::SetRoot(m_root);
    g_now = static_cast<uint64_t>(time(nullptr));
    CSessionManager::SetClock(FixedNow);
    CSessionManager manager;  // makes the directory
    m_dir = SysEnv::Path(SESS_DIR);
    for (size_t i = 0; i < n; ++i) {
      std::string sid = CSessionManager::GenerateSid(32);
      std::string path = m_dir + sid + ".sess";
      std::ofstream(path) << R"({"accessed":)" << g_now << R"(,"created":)" << g_now << R"(,"sid":")" << sid
                          << R"(","user":"oper"})";
      timespec t[2] = {{static_cast<time_t>(g_now - fileAge), 0}, {static_cast<time_t>(g_now - fileAge), 0}};
      utimensat(AT_FDCWD, path.c_str(), t, 0);
      if (i == 0) m_sid = sid;
    }
    manager.CheckExpiredSessions(true);  // this minute's sweep is done
  }
  ~Sessions() {
    CSessionManager::SetClock(nullptr);
    SysEnv::SetRoot("");
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  const std::string& Sid() const { return m_sid; }
  std::string File() const { return m_dir + m_sid + ".sess"; }

 private:
  std::string m_root, m_dir, m_sid;
};

void BM_LookupWithRefresh(benchmark::State& state) {
  Sessions sessions(static_cast<size_t>(state.range(0)), 0);
  NoIo io({{"QUERY_STRING", "sid=" + sessions.Sid()}});
  CCgi cgi("", io);
  for (auto _ : state) {
    CSessionManager manager;
    CRet r = manager.GetUsername(cgi);
    if (!r.Success()) state.SkipWithError("the session was not found");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupWithRefresh)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ReadOneSessionFile(benchmark::State& state) {
  Sessions sessions(1, 0);
  const std::string file = sessions.File();
  for (auto _ : state) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    CParam session;
    session.Deserialize(ss.str());
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_ReadOneSessionFile)->Unit(benchmark::kMicrosecond);

void BM_Sweep(benchmark::State& state) {
  // Files untouched for longer than the idle limit are read; their sessions are live, so
  // each sweep reads them all and removes none.
  Sessions sessions(static_cast<size_t>(state.range(0)), 2 * CSessionManager::kIdleLimit);
  CSessionManager manager;
  for (auto _ : state) manager.CheckExpiredSessions(true);
}
BENCHMARK(BM_Sweep)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
