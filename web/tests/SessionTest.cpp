// Web sessions from written session files: the idle limit both ways, what counts as a
// session, ids that never reach the file system, modes, a refused directory, a time-zone
// change, the once-a-minute sweep and the cap.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "CCgi.h"
#include "CSessionManager.h"
#include "TempRoot.h"
#include "TestRequest.h"
#include "talon/TalonPaths.h"

using namespace Talon;
using UigateTest::TempRoot;
using UigateTest::TestRequest;

namespace {

uint64_t g_now = 1700000000;
uint64_t FakeNow() { return g_now; }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1700000000;
    CSessionManager::SetClock(FakeNow);
    dir = SysEnv::Path(SESS_DIR);
  }
  void TearDown() override { CSessionManager::SetClock(nullptr); }

  static std::string Sid(char c) { return std::string(CSessionManager::kSidLength, c); }
  std::string FileOf(const std::string& sid) const { return dir + sid + ".sess"; }
  // Writes a session file; mtime: its modification time (0: the fake now).
  void Plant(const std::string& sid, const std::string& text, uint64_t mtime = 0) const {
    std::ofstream(FileOf(sid)) << text;
    SetMtime(FileOf(sid), mtime ? mtime : g_now);
  }
  static void SetMtime(const std::string& path, uint64_t t) {
    timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  static std::string Session(const std::string& sid, const std::string& user, uint64_t accessed) {
    return R"({"user": ")" + user + R"(", "sid": ")" + sid + R"(", "created": 1, "accessed": )" +
           std::to_string(accessed) + "}";
  }
  // GetUsername for a request presenting sid; the reply it wrote goes to *reply.
  CRet Lookup(const std::string& sid, std::string* reply = nullptr) const {
    TestRequest io({{"QUERY_STRING", "sid=" + sid}});
    CCgi cgi("", io);
    CRet r = CSessionManager().GetUsername(cgi);
    if (reply) *reply = io.reply;
    return r;
  }
  bool Exists(const std::string& sid) const { return access(FileOf(sid).c_str(), F_OK) == 0; }

  TempRoot root;
  std::string dir;
};

}  // namespace

TEST_F(SessionTest, TheIdleLimitHoldsBothWays) {
  CSessionManager manager;  // makes the directory
  struct Case {
    const char* what;
    int64_t offset;  // accessed - now
    bool live;
  };
  const Case cases[] = {
      {"used just now", 0, true},
      {"used within the refresh step", 1 - CSessionManager::kRefreshStep, true},
      {"used 1800 s ago", -1800, true},
      {"used 1801 s ago", -1801, false},
      {"1800 s in the future", 1800, true},
      {"1801 s in the future", 1801, false},
  };
  char c = 'a';
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string sid = Sid(c++);
    Plant(sid, Session(sid, "oper", g_now + k.offset));
    std::string reply;
    CRet r = Lookup(sid, &reply);
    EXPECT_EQ(r.Success(), k.live);
    EXPECT_EQ(Exists(sid), k.live);
    if (k.live) {
      EXPECT_EQ(r.Val().ToString(), "oper");
      EXPECT_EQ(r.Msg(), "");
      EXPECT_EQ(reply, "");
      if (k.offset > -CSessionManager::kRefreshStep && k.offset <= 0) {
        // Refreshed within the step: the file is left as it is.
        std::ifstream in(FileOf(sid));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Session(sid, "oper", g_now + k.offset));
        continue;
      }
      CParam back;
      ASSERT_TRUE(back.DeserializeFile(FileOf(sid)));
      EXPECT_EQ(back["accessed"].ToUInt64(), g_now);  // refreshed
      EXPECT_EQ(back["created"].ToUInt64(), 1u);
      struct stat st;
      ASSERT_EQ(stat(FileOf(sid).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(r.Msg(), "Session doesn't exist.");
      EXPECT_EQ(r.Code(), 0);
      EXPECT_EQ(reply, CSessionManager::kCookieGone);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SessionTest, ARefreshNeverBringsBackARemovedSessionNorLeavesFilesBehind) {
  CSessionManager manager;
  const std::string sid = manager.CreateSession("oper");
  ASSERT_EQ(sid.size(), CSessionManager::kSidLength);
  CParam session;
  ASSERT_TRUE(session.DeserializeFile(FileOf(sid)));
  session["accessed"] = static_cast<unsigned long long>(g_now + 5);
  EXPECT_TRUE(manager.RefreshSession(session));
  CParam back;
  ASSERT_TRUE(back.DeserializeFile(FileOf(sid)));
  EXPECT_EQ(back["accessed"].ToUInt64(), g_now + 5);
  // A logout between another request's read and its refresh stays a logout.
  ASSERT_TRUE(manager.ExpireSession(sid));
  EXPECT_FALSE(manager.RefreshSession(session));
  EXPECT_FALSE(Exists(sid));
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", ".."}));
}

TEST_F(SessionTest, OnlyWellFormedSessionFilesCount) {
  CSessionManager manager;
  struct Case {
    const char* what;
    std::string text;
    bool removed;  // by its own lookup
  };
  const std::string padding(5000, ' ');
  const Case cases[] = {
      {"not JSON", "user=oper", false},
      {"not an object", "[1]", false},
      {"no user", R"({"sid": "SID", "accessed": NOW})", false},
      {"a user that is no text", R"({"user": 5, "sid": "SID", "accessed": NOW})", false},
      {"another sid", R"({"user": "oper", "sid": "0123456789abcdefghijABCDEFGHIJ01", "accessed": NOW})", false},
      {"over 4 KiB", R"({"user": "oper", "sid": "SID", "accessed": NOW})" + padding, false},
      {"an internal user", R"({"user": "talon.uigate", "sid": "SID", "accessed": NOW})", false},
      {"no accessed: expired", R"({"user": "oper", "sid": "SID"})", true},
  };
  char c = 'A';
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string sid = Sid(c++);
    std::string text = k.text;
    for (size_t at; (at = text.find("SID")) != std::string::npos;) text.replace(at, 3, sid);
    for (size_t at; (at = text.find("NOW")) != std::string::npos;) text.replace(at, 3, std::to_string(g_now));
    Plant(sid, text);
    std::string reply;
    EXPECT_FALSE(Lookup(sid, &reply).Success());
    EXPECT_EQ(reply, CSessionManager::kCookieGone);
    EXPECT_EQ(Exists(sid), !k.removed);
  }
  // A link named like a session is not followed.
  const std::string sid = Sid('z');
  const std::string elsewhere = root.Path() + "/elsewhere.sess";
  std::ofstream(elsewhere) << Session(sid, "oper", g_now);
  ASSERT_EQ(symlink(elsewhere.c_str(), FileOf(sid).c_str()), 0);
  EXPECT_FALSE(Lookup(sid).Success());
}

TEST_F(SessionTest, MalformedIdsNeverReachTheFileSystem) {
  CSessionManager manager;
  // A live session planted outside the directory, where an unchecked id would lead.
  const std::string name(26, 'o');
  std::ofstream(root.Path() + "/" + name + ".sess") << Session("../../" + name, "oper", g_now);
  const std::string bad[] = {
      "../../" + name,  // 32 characters, with separators
      std::string(31, 'a'),
      std::string(33, 'a'),
      std::string(31, 'a') + ".",
      std::string(31, 'a') + "-",
      "",
  };
  for (const auto& sid : bad) {
    SCOPED_TRACE(sid);
    std::string reply;
    EXPECT_FALSE(Lookup(sid, &reply).Success());
    EXPECT_EQ(reply, CSessionManager::kCookieGone);
    EXPECT_FALSE(manager.ExpireSession(sid));
  }
  EXPECT_EQ(access((root.Path() + "/" + name + ".sess").c_str(), F_OK), 0);
}

TEST_F(SessionTest, ADirectoryThatIsNotPrivateIsNotUsed) {
  const std::string sid = Sid('q');
  {
    CSessionManager manager;
    ASSERT_TRUE(manager.IsUsable());
    Plant(sid, Session(sid, "oper", g_now));
  }
  const std::string plain = dir.substr(0, dir.size() - 1);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::string moved = root.Path() + "/moved";
  const Case cases[] = {
      {"open to the group", [&] { chmod(plain.c_str(), 0750); }},
      {"open to others", [&] { chmod(plain.c_str(), 0701); }},
      {"a link", [&] {
         rename(plain.c_str(), moved.c_str());
         symlink(moved.c_str(), plain.c_str());
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.make();
    CSessionManager manager;
    EXPECT_FALSE(manager.IsUsable());
    EXPECT_FALSE(Lookup(sid).Success());
    EXPECT_EQ(manager.CreateSession("oper"), "");
  }
  if (geteuid() == 0) {  // only root can give the directory away
    unlink(plain.c_str());
    rename(moved.c_str(), plain.c_str());
    chmod(plain.c_str(), 0700);
    ASSERT_EQ(chown(plain.c_str(), 65534, 65534), 0);
    CSessionManager manager;
    EXPECT_FALSE(manager.IsUsable());
    EXPECT_FALSE(Lookup(sid).Success());
  }
}

TEST_F(SessionTest, SessionsAreCountedInUtcSoATimeZoneChangeExpiresNothing) {
  CSessionManager::SetClock(nullptr);
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::string sid = CSessionManager().CreateSession("oper");
  ASSERT_EQ(sid.size(), CSessionManager::kSidLength);
  setenv("TZ", "EST5EDT", 1);  // five hours away
  tzset();
  EXPECT_TRUE(Lookup(sid).Success());
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_TRUE(Lookup(sid).Success());
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  CParam back;
  ASSERT_TRUE(back.DeserializeFile(FileOf(sid)));
  EXPECT_NEAR(static_cast<double>(back["accessed"].ToUInt64()), static_cast<double>(time(nullptr)), 5.0);
}

TEST_F(SessionTest, SweepsRunOnceAMinuteAndReadOnlyFilesUntouchedForTheIdleLimit) {
  CSessionManager first;
  const std::string stale = Sid('s'), recent = Sid('r'), live = Sid('l'), broken = Sid('b');
  const uint64_t old = g_now - 4000;
  Plant(stale, Session(stale, "oper", old), old);    // expired, untouched since: swept
  Plant(recent, Session(recent, "oper", old));       // expired but written lately: not read
  Plant(live, Session(live, "oper", g_now), old);    // touched long ago but live: read, kept
  Plant(broken, "not json", old);                    // no session: left alone
  first.CheckExpiredSessions();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(recent));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(broken));
  // The request's own session is still checked exactly.
  EXPECT_FALSE(Lookup(recent).Success());
  EXPECT_FALSE(Exists(recent));

  // Within the minute no process sweeps again; after it, the next request does.
  const std::string later = Sid('t');
  g_now += 30;
  Plant(later, Session(later, "oper", old), old);
  CSessionManager().CheckExpiredSessions();
  EXPECT_TRUE(Exists(later));
  g_now += 31;
  Lookup(live);
  EXPECT_FALSE(Exists(later));
  // A clock set back a long way sweeps too (the stamp lies in the future).
  Plant(later, Session(later, "oper", old), old);
  g_now -= 7200;
  CSessionManager().CheckExpiredSessions();
  EXPECT_FALSE(Exists(later));
}

TEST_F(SessionTest, ALoginBeyondTheCapSweepsFirstThenFailsButTheAdministratorHasRoom) {
  std::filesystem::remove_all(dir);
  CSessionManager manager;
  const std::string alphabet = CSessionManager::kAlphabet;
  std::vector<std::string> sids;
  // Many accounts (one user's sessions would end each other) fill all but the room.
  for (size_t i = 0; i < CSessionManager::kMaxSessions - CSessionManager::kAdministratorRoom; ++i) {
    std::string sid = Sid('0');
    sid[0] = alphabet[i % 62];
    sid[1] = alphabet[(i / 62) % 62];
    sid[2] = alphabet[i / 3844];
    sids.push_back(sid);
    Plant(sid, Session(sid, "user" + std::to_string(i), g_now));
  }
  EXPECT_EQ(manager.CreateSession("oper"), "");
  EXPECT_EQ(manager.CreateSession(CSessionManager::kAdministrator).size(), CSessionManager::kSidLength);
  // Two sessions expire: the next login sweeps them and succeeds (a sweep just ran, so
  // only the cap makes this one).
  const uint64_t old = g_now - 4000;
  Plant(sids[5], Session(sids[5], "user5", old), old);
  Plant(sids[6], Session(sids[6], "user6", old), old);
  const std::string sid = manager.CreateSession("oper");
  EXPECT_EQ(sid.size(), CSessionManager::kSidLength);
  EXPECT_FALSE(Exists(sids[5]));
  EXPECT_TRUE(Exists(sid));
  EXPECT_EQ(manager.CreateSession("viewer"), "");
  EXPECT_EQ(manager.CreateSession(CSessionManager::kAdministrator).size(), CSessionManager::kSidLength);
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, AUsersLoginBeyondItsCapEndsItsOldestSessionOnly) {
  std::filesystem::remove_all(dir);
  CSessionManager manager;
  // The oldest by "created" is planted last, so neither name nor order picks it.
  std::vector<std::string> own;
  for (size_t i = 0; i < CSessionManager::kMaxUserSessions; ++i) {
    const std::string sid = Sid(CSessionManager::kAlphabet[i]);
    own.push_back(sid);
    Plant(sid, R"({"user": "oper", "sid": ")" + sid + R"(", "created": )" + std::to_string(g_now - 100 + i) +
                   R"(, "accessed": )" + std::to_string(g_now) + "}");
  }
  const std::string oldest = Sid('z');
  Plant(oldest, R"({"user": "oper", "sid": ")" + oldest + R"(", "created": 5, "accessed": )" + std::to_string(g_now) +
                    "}");
  const std::string other = Sid('y');
  Plant(other, Session(other, "viewer", g_now));
  const std::string sid = manager.CreateSession("oper");
  ASSERT_EQ(sid.size(), CSessionManager::kSidLength);
  // 17 were there: the two oldest end, the user holds the cap again with the new one.
  EXPECT_FALSE(Exists(oldest));
  EXPECT_FALSE(Exists(own[0]));
  for (size_t i = 1; i < own.size(); ++i) EXPECT_TRUE(Exists(own[i])) << i;
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(sid));
}

TEST(SessionIdTest, IdsAreDrawnUniformlyFromTheAlphabet) {
  const std::string alphabet = CSessionManager::kAlphabet;
  ASSERT_EQ(alphabet.size(), 62u);
  std::set<std::string> seen;
  std::vector<size_t> counts(62, 0);
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    std::string sid = CSessionManager::GenerateSid(32);
    ASSERT_EQ(sid.size(), 32u);
    ASSERT_TRUE(CSessionManager::IsValidSid(sid));
    seen.insert(sid);
    for (char c : sid) ++counts[alphabet.find(c)];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(n));
  // Bytes taken modulo 62 without rejection would favour the first eight characters by a
  // quarter; drawn uniformly each is near n * 32 / 62 = 2065 (sd ~45).
  double low = 0, high = 0;
  for (int i = 0; i < 8; ++i) low += counts[i];
  for (int i = 8; i < 62; ++i) high += counts[i];
  EXPECT_LT((low / 8) / (high / 54), 1.1);
}
