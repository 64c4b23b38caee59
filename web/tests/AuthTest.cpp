// Logins, sessions made and ended by them, password actions and the self-service
// password rule, end to end against the framework server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "CSessionManager.h"
#include "CWebAuth.h"
#include "LoginThrottle.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/Crypto.h"
#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

// Adds nothing to WebTest; it gives the end-to-end tests a suite of their own. The two table tests
// below use plain TEST, as they call one function directly and need no fixture.
class AuthTest : public WebTest {};

// The time the login throttle sees while FakeClock is installed. A test moves it by hand, so
// delays and locks of minutes pass without sleeping.
double g_clock = 1000;
double FakeClock() { return g_clock; }
// How often a password was hashed. A refused login that leaves it unchanged was refused before its
// password was looked at, which the reply alone cannot show.
int g_hashes = 0;
// Returns the real hash, so right passwords still log in while the calls are counted.
std::string CountedHash(const std::string& text, const std::string& salt) {
  ++g_hashes;
  return Crypto::HashSha256(text, salt);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(AuthTest, CredentialsLogInOrFailWithTheirCodes) {
  struct Case {
    const char* what;
    std::string query;
    int code;
    const char* msg;
  };
  // 65 is one byte over the longest name that is tried.
  const std::string longName(65, 'a');
  const Case cases[] = {
      {"good password", "user=oper&pass=operpw", 0, ""},
      {"wrong password", "user=oper&pass=wrong", 2, "Failed to authenticate user."},
      {"unknown user", "user=ghost&pass=operpw", 2, "Failed to authenticate user."},
      {"empty password", "user=oper&pass=", 2, "Failed to authenticate user."},
      {"a user without a stored hash", "user=tacuser&pass=", 2, "Failed to authenticate user."},
      {"an internal user", "user=talon.uigate&pass=x", 2, "Failed to authenticate user."},
      {"an internal user through PAM", "user=talon.server&pass=x&type=1", 2, "Failed to authenticate user."},
      {"a name over 64 bytes", "user=" + longName + "&pass=x", 2, "Failed to authenticate user."},
      {"a name with a control byte", "user=oper%0A&pass=operpw", 2, "Failed to authenticate user."},
      {"a password over 1,024 bytes", "user=oper&pass=" + std::string(1025, 'p'), 2, "Failed to authenticate user."},
      {"type other than 1 is local", "user=oper&pass=operpw&type=01", 0, ""},
      {"a user with level 0 still logs in", "user=nobody&pass=nobodypw", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = Query("action=talon.login&" + c.query);
    CParam r(Body(reply), true);
    // The default of -1 keeps a reply without a code from passing as code 0, the success.
    EXPECT_EQ(r["code"].ToInt32(-1), c.code);
    EXPECT_EQ(r["msg"].ToString(), c.msg);
    EXPECT_EQ(r["success"].ToBool(), c.code == 0);
    if (c.code == 0) {
      const std::string user = r["val"]["user"].ToString();
      // The cookie is expected to carry the user the reply names, so the two cannot drift apart.
      EXPECT_TRUE(Has(Headers(reply), "Set-Cookie: user=" + user + "; path=/;\n"));
      EXPECT_TRUE(CSessionManager::IsValidSid(r["val"]["sid"].ToString()));
      struct stat st;
      ASSERT_EQ(stat(SessionFile(r["val"]["sid"].ToString()).c_str(), &st), 0);
      // The mask drops the file type and keeps the permission and set-id bits: the session file
      // must be readable and writable by its owner and open to nobody else.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_FALSE(Has(reply, "Set-Cookie: user=" + std::string("oper")));
    }
  }
}

TEST(CredentialBoundsTest, NamesAndPasswordsOutsideTheBoundsAreNotTried) {
  struct Case {
    std::string user, password;
    bool tried;
  };
  // Both sides of each limit: 64 and 1,024 bytes are still tried, 65 and 1,025 are not. An empty
  // password is tried, an empty name is not. The name with a zero byte is built with its length of
  // 5, as the text would otherwise stop after "op".
  const Case cases[] = {
      {"oper", "pw", true},
      {std::string(64, 'u'), std::string(1024, 'p'), true},
      {"o'brien;x y", "", true},
      {std::string(65, 'u'), "pw", false},
      {"oper", std::string(1025, 'p'), false},
      {"", "pw", false},
      {"oper\n", "pw", false},
      {"op\ter", "pw", false},
      {std::string("op\0er", 5), "pw", false},
      {"oper\x7f", "pw", false},
      {"talon.uigate", "pw", false},
      {"talon.server", "pw", false},
      {"talon.fp", "pw", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CWebAuth::IsAcceptable(c.user, c.password), c.tried) << c.user;
}

TEST_F(AuthTest, AnEmptyHashNeverMatches) {
  // The hash fails (as when OpenSSL cannot compute it) for a user without a stored hash:
  // two empty texts are equal, but no login.
  Testing::g_HashPassword = [](const std::string&, const std::string&) { return std::string(); };
  CParam r = Json("action=talon.login&user=tacuser&pass=anything");
  // Put back right after the one request: the hook is global, and a later test's logins would
  // otherwise get the empty hash too.
  Testing::g_HashPassword = Crypto::HashSha256;
  EXPECT_EQ(r["code"].ToInt32(), 2);
  EXPECT_EQ(r["msg"].ToString(), "Failed to authenticate user.");
}

TEST_F(AuthTest, CredentialLoginsMakeANewSessionAndEndThePresentedOne) {
  const std::string first = Login("admin", "adminpw");
  const std::string second = Login("admin", "adminpw");
  // Stops the test here, since the checks below build a file path and a query from this session.
  ASSERT_FALSE(first.empty());
  EXPECT_NE(second, first);
  // The second login did not present the first session, so it must leave that one alone: a user
  // may hold several.
  EXPECT_EQ(access(SessionFile(first).c_str(), F_OK), 0);
  // A live session answers for itself: the credentials are not looked at.
  CParam r = Json("action=talon.login&user=oper&pass=wrong&sid=" + first);
  EXPECT_TRUE(r["success"].ToBool());
  // For a live session "val" is just the user's name, here admin and not the oper of the query. A
  // fresh login gives an object with "user" and "sid" instead.
  EXPECT_EQ(r["val"].ToString(), "admin");
  // A presented session that does not count ends with the login, whatever its outcome.
  const std::string stale = CSessionManager::GenerateSid(32);
  // Writes a session of an internal user, a name no login accepts. Its "accessed" is the current
  // time, so age is no reason to turn it down. Called before each of the two logins, because the
  // first one removes the file.
  auto plant = [&] {
    std::ofstream(SessionFile(stale)) << R"({"user": "talon.uigate", "sid": ")" + stale + R"(", "accessed": )" +
                                             std::to_string(time(nullptr)) + "}";
  };
  plant();
  r = Json("action=talon.login&user=oper&pass=wrong&sid=" + stale);
  EXPECT_EQ(r["code"].ToInt32(), 2);
  EXPECT_NE(access(SessionFile(stale).c_str(), F_OK), 0);
  plant();
  // The extra text joins the login's query, so the good credentials arrive together with the stale
  // session.
  const std::string fresh = Login("oper", "operpw", "&sid=" + stale);
  EXPECT_TRUE(CSessionManager::IsValidSid(fresh));
  EXPECT_NE(fresh, stale);
  EXPECT_NE(access(SessionFile(stale).c_str(), F_OK), 0);
}

TEST_F(AuthTest, CredentialsWithAnotherActionRunItOnceWithoutASession) {
  const std::string reply = Query("action=talon.vars&user=oper&pass=operpw&params=" + Q(R"({"filter": "tacacsState.1"})"));
  // The whole body is compared: the action's own answer comes back with no login result around it.
  EXPECT_EQ(Body(reply), R"({"tacacsState":{".1":"1"}})");
  EXPECT_FALSE(Has(reply, "Set-Cookie: user=oper"));
  // The session header names the sessionless request only to delete the cookie.
  EXPECT_TRUE(Has(reply, CSessionManager::kCookieGone));
}

TEST_F(AuthTest, LoggingOutEndsTheSessionOnce) {
  const std::string sid = Login("viewer", "viewerpw");
  std::string reply = Query("action=talon.logout&sid=" + sid);
  // The entire reply is compared, so an extra header or a second cookie line would fail here as
  // well.
  EXPECT_EQ(reply, std::string(CSessionManager::kCookieGone) + "content-type: application/json\n\n" + ResultParam(CRet()).Serialize(false));
  EXPECT_NE(access(SessionFile(sid).c_str(), F_OK), 0);
  // Credentials with the logout of a session that does not exist.
  CParam r = Json("action=talon.logout&user=viewer&pass=viewerpw&sid=" + CSessionManager::GenerateSid(32));
  EXPECT_EQ(r["code"].ToInt32(), 4);
  EXPECT_EQ(r["msg"].ToString(), "Failed to Log Out, Invalid Session ID");
}

TEST_F(AuthTest, EncryptPassGivesAFreshSaltEachTime) {
  const std::string sid = Login("oper", "operpw");
  CParam a = Json("action=talon.encryptpass&sid=" + sid + "&params=" + Q(R"({"password": "same"})"));
  CParam b = Json("action=talon.encryptpass&sid=" + sid + "&params=" + Q(R"({"password": "same"})"));
  // A SHA-256 digest has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(a["hash"].ToString().size(), 64u);
  EXPECT_FALSE(a["salt"].ToString().empty());
  // The same password twice must give two salts and so two hashes; equal stored hashes would show
  // which users share a password.
  EXPECT_NE(a["salt"].ToString(), b["salt"].ToString());
  EXPECT_NE(a["hash"].ToString(), b["hash"].ToString());
}

TEST_F(AuthTest, UsersChangeTheirOwnPasswordsAndAdministratorsMakeUsers) {
  // A viewer (no permission row) changes its own password and logs in with it.
  const std::string sid = Login("viewer", "viewerpw");
  CParam r = Json("action=talon.setpass&sid=" + sid + "&params=" + Q(R"({"password": "n3w"})"));
  EXPECT_TRUE(r["success"].ToBool()) << r.Serialize();
  // The old password must stop working, not merely the new one start to.
  EXPECT_TRUE(Login("viewer", "viewerpw").empty());
  const std::string again = Login("viewer", "n3w");
  ASSERT_FALSE(again.empty());
  // No password: nothing is stored (the empty text would let anyone in).
  for (const char* params : {"", R"({"password": ""})", R"({})"}) {
    // Three ways of giving no password: no parameters at all, an empty text and an object without
    // the key.
    r = Json("action=talon.setpass&sid=" + again + "&params=" + Q(params));
    EXPECT_EQ(r["code"].ToInt32(), 1) << params;
    EXPECT_EQ(r["msg"].ToString(), "Parameters missing in request.");
  }
  // Together with the next line this shows that the three refusals stored nothing: the empty
  // password does not log in, and the earlier one still does.
  EXPECT_TRUE(Login("viewer", "").empty());
  EXPECT_FALSE(Login("viewer", "n3w").empty());

  // Another's password through a transaction: refused, and the refusal comes back.
  CParam pair = Json("action=talon.encryptpass&sid=" + again + "&params=" + Q(R"({"password": "mine"})"));
  // The row of another user, indexed by the name.
  const std::string operRow = COid::Format("v", "oper").OidStr();
  CParam txn(PARAM_OBJECT);
  // The hash and salt are a valid pair the viewer could make itself, so only the missing write
  // right can be what stops the transaction.
  txn["ops"][0] = CParam(COp("usersPasswordHash", COid(operRow), pair["hash"]));
  txn["ops"][1] = CParam(COp("usersPasswordSalt", COid(operRow), pair["salt"]));
  r = Json("action=talon.txn&sid=" + again + "&params=" + Q(txn.Serialize()));
  // The default of true makes a reply without "success" fail the test instead of reading as the
  // expected refusal.
  EXPECT_FALSE(r["success"].ToBool(true));
  EXPECT_EQ(r["msg"].ToString(), "User 'viewer' may not write 'usersPasswordHash'.");
  EXPECT_TRUE(Login("oper", "mine").empty());

  // The administrator makes a user from "talon.encryptpass" and one "talon.txn".
  const std::string admin = Login("admin", "adminpw");
  pair = Json("action=talon.encryptpass&sid=" + admin + "&params=" + Q(R"({"password": "fresh"})"));
  // The semicolon is deliberate: it would end a cookie's value, which the login below checks.
  const COid row = COid::Format("v", "new;bie");
  CParam make(PARAM_OBJECT);
  // Row, name, hash and salt travel in one transaction, the row first, so the user is made with
  // its password already in place.
  make["ops"][0] = CParam(COp("Users", row, CParam(4)));
  make["ops"][1] = CParam(COp("usersUsername", row, CParam("new;bie")));
  make["ops"][2] = CParam(COp("usersPasswordHash", row, pair["hash"]));
  make["ops"][3] = CParam(COp("usersPasswordSalt", row, pair["salt"]));
  r = Json("action=talon.txn&sid=" + admin + "&params=" + Q(make.Serialize()));
  EXPECT_TRUE(r["success"].ToBool()) << r.Serialize();
  const std::string reply = Query("action=talon.login&user=new%3Bbie&pass=fresh");
  EXPECT_TRUE(CParam(Body(reply), true)["success"].ToBool()) << reply;
  // Its name cannot end the cookie early.
  EXPECT_TRUE(Has(Headers(reply), "Set-Cookie: user=new%3Bbie; path=/;\n")) << reply;
  // The hashes stay unreadable, the administrator's own included.
  for (const char* filter : {"usersPasswordHash", "usersPassword%", "users%"}) {
    // The filter runs from the exact name to ever wider "%" patterns, since a column hidden by
    // name could still slip out through a pattern.
    const std::string body = Body(Query("action=talon.vars&sid=" + admin + "&params=" + Q(CParam(PARAM_OBJECT).AddParam("filter", CParam(filter)).Serialize())));
    EXPECT_FALSE(Has(body, "usersPassword")) << filter << ": " << body;
  }
  // Groups are a second way to read the same rows. The hash value itself is searched for, so it
  // would be found under whatever key it came.
  EXPECT_FALSE(Has(Body(Query("action=talon.groups&sid=" + admin + "&params=" + Q(R"({"filter": "Users"})"))),
                   pair["hash"].ToString()));
}

TEST(CookieTextTest, NamesThatCouldEndOrSplitTheHeaderAreEncoded) {
  // Letters, digits and marks such as ' . - _ @ and the colon stay. Separators, quotes, the
  // backslash, control bytes and bytes above ASCII become "%" and two upper-case hex digits, byte
  // by byte: the two bytes of one accented letter give %C3%A9. The "%" is encoded too, or a name
  // holding "%3B" could not be told from one holding a semicolon.
  const std::pair<const char*, const char*> cases[] = {
      {"admin", "admin"},
      {"o'brien.x-y_z@site", "o'brien.x-y_z@site"},
      {"a;b", "a%3Bb"},
      {"a,b", "a%2Cb"},
      {"a b", "a%20b"},
      {"a\"b\\c", "a%22b%5Cc"},
      {"100%", "100%25"},
      {"x\r\nSet-Cookie: y", "x%0D%0ASet-Cookie:%20y"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(CookieText(c.first), c.second) << c.first;
}

TEST_F(AuthTest, FailedLoginsAreThrottledPerAddressAndNameBeforeAnyHashAndLogged) {
  // Clock, hash hook and counter are globals, so each is set before the first login and does not
  // depend on what ran earlier.
  g_clock = 1000;
  LoginThrottle::SetClock(FakeClock);
  Testing::g_HashPassword = CountedHash;
  g_hashes = 0;
  LogCapture log("talon.uigate");
  // Logs in from an address of the test's choosing, so that failures of a name and failures of an
  // address can be built up apart.
  auto login = [&](const std::string& address, const std::string& user, const std::string& pass) {
    return CParam(Body(Serve({{"QUERY_STRING", "action=talon.login&user=" + user + "&pass=" + pass},
                              {"REMOTE_ADDR", address}})),
                  true);
  };
  const unsigned free = LoginThrottle::kFreeFailures;
  // A name: its first failures are checked, then even the right password waits, unhashed.
  for (unsigned i = 0; i < free; ++i) EXPECT_EQ(login("192.0.2.1", "oper", "guess")["code"].ToInt32(), 2);
  // As many hashes as tries: none of the free failures was held back.
  EXPECT_EQ(g_hashes, static_cast<int>(free));
  EXPECT_EQ(log.Count("login of 'oper' from 192.0.2.1 failed"), free);
  // The log names the user and the address, but the password tried must not be in it.
  EXPECT_FALSE(log.Has("guess"));
  // The right password gets the same code 2 as a wrong one, so the reply does not give away that
  // the name is being held back.
  EXPECT_EQ(login("192.0.2.9", "oper", "operpw")["code"].ToInt32(), 2) << "another address, the same name";
  EXPECT_EQ(g_hashes, static_cast<int>(free));
  g_clock += 1.1;  // the first delay is one second
  EXPECT_TRUE(login("192.0.2.9", "oper", "operpw")["success"].ToBool());
  // One more hash only: the refused try before the wait added none.
  EXPECT_EQ(g_hashes, static_cast<int>(free) + 1);

  // An address: the names it tries share its failures; a success of its own resets nothing.
  g_clock += 1000;
  // Counted from here on, so the hashes of the first part do not matter.
  const int before = g_hashes;
  // Each name is new and fails once, so no name reaches its own limit and only the address
  // collects the failures.
  for (unsigned i = 0; i < free; ++i) login("198.51.100.2", "name" + std::to_string(i), "x");
  EXPECT_EQ(g_hashes - before, static_cast<int>(free));
  // The name oper is free at this point, as the next login from another address shows; the address
  // alone is what refuses it.
  EXPECT_EQ(login("198.51.100.2", "oper", "operpw")["code"].ToInt32(), 2);
  EXPECT_TRUE(login("198.51.100.3", "oper", "operpw")["success"].ToBool());
  // The extra hash belongs to the login from the other address; the refused one was not hashed.
  EXPECT_EQ(g_hashes - before, static_cast<int>(free) + 1);

  // Enough failures lock a name for minutes: each waited-for try is checked, the lock is not.
  g_clock += 1000;
  for (unsigned i = 0; i < LoginThrottle::kLockFailures; ++i) {
    // Waits out the delay before each try, so that it is checked and counts as a failure. The
    // address changes with every try, which leaves the name as the only thing that adds up.
    g_clock += 100;
    login("203.0.113." + std::to_string(i), "admin", "nope");
  }
  // One second before the lock ends, counted from the last failure. The step of 2 further down
  // lands one second after it, so both sides of the limit are tested.
  g_clock += LoginThrottle::kLockSeconds - 1;
  const int locked = g_hashes;
  EXPECT_EQ(login("203.0.113.99", "admin", "adminpw")["code"].ToInt32(), 2);
  EXPECT_EQ(g_hashes, locked);
  // Only the log tells a held-back login from a wrong password; the reply's code is 2 for both.
  EXPECT_TRUE(log.Has("login of 'admin' from 203.0.113.99 failed: too many failures"));
  g_clock += 2;
  EXPECT_TRUE(login("203.0.113.99", "admin", "adminpw")["success"].ToBool());

  // Control bytes of a name reach the log encoded.
  login("192.0.2.50", "ev%0Ail", "x");
  // The query's %0A arrives as a line feed. Written raw, it would split the entry in two and let a
  // name forge a log line.
  EXPECT_TRUE(log.Has("login of 'ev%0Ail' from 192.0.2.50 failed"));
  // Hook and clock outlive the test unless they are put back, and later logins would then run on
  // the stopped clock.
  Testing::g_HashPassword = Crypto::HashSha256;
  LoginThrottle::SetClock(nullptr);
}
