// Settings database: saved values and persistent rows survive a restart, stored values
// win over initial values, and a process killed in the middle of its writes leaves
// whole transactions only.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>

#include "FailingDisk.h"
#include "TestSupport.h"
#include "sysenv/CommandRunner.h"
#include "sysenv/SysPath.h"

using namespace Talon;

namespace {

class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override { TalonTest::DeclareTestModel(); }
  std::string Val(CServerDataEngine& e, const std::string& label, const COid& inst) {
    return e.GetVar(DB_AUTH_USER, label, inst).Val().ToString();
  }
  TalonTest::TempDir dir;
};

}  // namespace

TEST_F(PersistTest, SavedValuesAndRowsSurviveARestart) {
  const std::string db = dir.File("var/config/talon/settings.db");
  CParam init;
  init["tgSetting"] = "11";
  {
    CServerDataEngine e(db);
    ASSERT_TRUE(e.IsPersistent());
    e.CreateGroup("TGroup", COid(1), nullptr, init);  // first start: the initial value counts
    EXPECT_EQ(Val(e, "tgSetting", COid(1)), "11");
    e.UpdateVar("tgOther", COid(1), "33");  // saved, internal write
    e.UpdateVar("tgStatus", COid(1), "4");  // not saved
    CTxn t;
    t.AddOp(COp("tgSetting", COid(1), CParam("22")));
    ASSERT_TRUE(e.ExecuteTxn("talon.server", t).Success());
    e.CreateList("TList", COid(0), nullptr, nullptr, CParam(), CParam());
    CParam row;
    row["tlName"] = "kept";
    e.InsertRow("TList", COid(0), COid(".3"), row, CParam(), CParam());
    e.InsertRow("TList", COid(0), COid(".4"), row, CParam(), CParam());
    e.RemoveRow("TList", COid(0), COid(".4"), false);
    CTxn c;
    c.AddOp(COp("TList", COid(".5"), CParam(4))).AddOp(COp("tlName", COid(".5"), CParam("client")));
    ASSERT_TRUE(e.ExecuteTxn("talon.server", c).Success());
  }
  CServerDataEngine e(db);
  TalonTest::Recorder rows;
  init["tgSetting"] = "99";
  e.CreateGroup("TGroup", COid(1), nullptr, init);
  EXPECT_EQ(Val(e, "tgSetting", COid(1)), "22");  // the stored value wins
  EXPECT_EQ(Val(e, "tgOther", COid(1)), "33");
  EXPECT_EQ(Val(e, "tgStatus", COid(1)), "0");  // not saved: back to the default
  EXPECT_FALSE(e.GetVar(DB_AUTH_USER, "tlName", COid(".3")).Success());  // list not created yet
  e.CreateList("TList", COid(0), nullptr, &rows, CParam(), CParam());
  EXPECT_EQ(Val(e, "tlName", COid(".3")), "kept");
  EXPECT_EQ(Val(e, "tlName", COid(".5")), "client");
  EXPECT_FALSE(e.GetVar(DB_AUTH_USER, "tlName", COid(".4")).Success());
  std::vector<std::string> expect = {"initRow:TList.0.3 {\"tlName\":\"kept\",\"tlValue\":\"7\"}",
                                     "initRow:TList.0.5 {\"tlName\":\"client\",\"tlValue\":\"7\"}"};
  EXPECT_EQ(rows.Calls(), expect);
}

// Password hashes live in the store: neither it nor its journal is readable by others, even
// under a permissive umask or when an older store was left readable.
TEST_F(PersistTest, TheStoreIsTheOwnersAlone) {
  const std::string db = dir.File("var/config/talon/settings.db");
  const mode_t old = umask(022);
  for (int round = 0; round < 2; ++round) {
    {
      CServerDataEngine e(db);
      ASSERT_TRUE(e.IsPersistent());
      e.CreateGroup("TGroup", COid(1), nullptr);
      e.UpdateVar("tgOther", COid(1), std::to_string(round));
      for (const char* suffix : {"", "-wal"}) {
        struct stat st;
        ASSERT_EQ(stat((db + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0077, 0u) << suffix << " round " << round;
      }
    }
    ASSERT_EQ(chmod(db.c_str(), 0644), 0);  // an older store, left readable
  }
  umask(old);
}

TEST_F(PersistTest, UnusableDatabaseFallsBackToMemory) {
  // A directory where the file should be: the engine runs, keeps nothing.
  const std::string db = dir.File("isadir");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  CServerDataEngine e(db);
  EXPECT_FALSE(e.IsPersistent());
  e.CreateGroup("TGroup", COid(1), nullptr);
  EXPECT_TRUE(e.UpdateVar("tgOther", COid(1), "1").Success());
}

TEST_F(PersistTest, AKillDuringWritesLeavesWholeTransactions) {
  SysEnv::SetSimulated(false);  // the helper is our own program and must really run
  const std::string db = dir.File("kill.db");
  const std::string writer = std::string(TALON_TEST_PROGS_DIR) + "/talon_writer";
  long before = 0;  // the value the previous round left
  for (int round = 0; round < 3; ++round) {
    SysEnv::CommandResult r = SysEnv::CommandRunner::Instance().Run({writer, db}, 500 * (round + 1));
    ASSERT_EQ(r.status, -1) << "the writer was to be killed: " << r.output;
    // The highest complete line is the last step known to be committed.
    long last = before;
    size_t from = 0;
    for (size_t nl = r.output.find('\n'); nl != std::string::npos; from = nl + 1, nl = r.output.find('\n', from)) {
      std::string line = r.output.substr(from, nl - from);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        last = std::max(last, std::atol(line.c_str()));
    }
    CServerDataEngine e(db);
    e.CreateGroup("TGroup", COid(1), nullptr);
    e.CreateList("TList", COid(0), nullptr, nullptr, CParam(), CParam());
    long a = std::atol(Val(e, "tgOther", COid(1)).c_str());
    long b = std::atol(Val(e, "tlValue", COid(".1")).c_str());
    EXPECT_EQ(a, b);                                                    // both writes, or neither
    EXPECT_TRUE(a == last || a == last + 1) << a << " after " << last;  // nothing committed is lost
    before = a;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") << "round " << round;
    sqlite3_finalize(check);
    sqlite3_close(raw);
  }
  EXPECT_GT(before, 0) << "the writer never committed: nothing was tested";
}

// The disk refuses a transaction's commit: the client is told so, no handler, sink or
// transaction end sees any of it, memory keeps the old values and rows, and what a restart
// finds is what was last kept. Once the disk works again so do transactions.
TEST_F(PersistTest, ATransactionTheDiskDoesNotKeepIsRefusedAndChangesNothing) {
  FailingDisk::Install();
  const std::string db = dir.File("fail.db");
  {
    CServerDataEngine e(db);
    ASSERT_TRUE(e.IsPersistent());
    TalonTest::Recorder h;
    e.CreateGroup("TGroup", COid(1), &h);
    e.CreateList("TList", COid(0), &h, nullptr, CParam(), CParam());
    e.RegTalonEventHandler(&h);
    for (const char* label : {"tgSetting", "tgOther", "tlValue", "tlName"}) e.SubscribeVar(label, &h, ".%");
    ASSERT_TRUE(e.SendOp(DB_AUTH_USER, "tgSetting", COid(1), CParam("10")).Success());
    ASSERT_TRUE(e.InsertRow("TList", COid(0), COid(".4"), CParam(), CParam(), CParam()).Success());
    const uint64_t revision = e.Revision();
    h.Clear();

    FailingDisk::SetFailing(true);
    CTxn txn;
    txn.AddOp(COp("tgSetting", COid(1), CParam("20")));
    txn.AddOp(COp("tgOther", COid(1), CParam("7")));
    txn.AddOp(COp("TList", COid(".9"), CParam(ROW_STATUS_CREATE_AND_GO)));
    txn.AddOp(COp("TList", COid(".4"), CParam(ROW_STATUS_DESTROY)));
    CRet r = e.ExecuteTxn(DB_AUTH_USER, txn);
    // A transaction that stores nothing does not need the disk.
    CRet unsaved = e.SendOp(DB_AUTH_USER, "tgText", COid(1), CParam("ok"));
    FailingDisk::SetFailing(false);

    EXPECT_FALSE(r.Success());
    EXPECT_NE(r.Msg().find("could not be saved"), std::string::npos) << r.Msg();
    EXPECT_TRUE(unsaved.Success()) << unsaved.Msg();
    std::vector<std::string> calls = h.Calls();
    // Only the record phase ran (the row handler's bookkeeping, before anything applied),
    // then the unsaved write's own operation and transaction end.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c.rfind("record", 0) == 0; }),
                calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"op:tgText.1=ok", "talon:7"}));
    EXPECT_EQ(Val(e, "tgSetting", COid(1)), "10");
    EXPECT_EQ(Val(e, "tgOther", COid(1)), "0");
    EXPECT_TRUE(e.GetVar(DB_AUTH_USER, "tlValue", COid(".4")).Success());
    EXPECT_FALSE(e.GetVar(DB_AUTH_USER, "tlValue", COid(".9")).Success());
    EXPECT_GT(e.Revision(), revision);  // readers re-read; they find the old values

    EXPECT_TRUE(e.SendOp(DB_AUTH_USER, "tgSetting", COid(1), CParam("30")).Success());
  }
  CServerDataEngine e(db);
  e.CreateGroup("TGroup", COid(1), nullptr);
  e.CreateList("TList", COid(0), nullptr, nullptr, CParam(), CParam());
  EXPECT_EQ(Val(e, "tgSetting", COid(1)), "30");
  EXPECT_EQ(Val(e, "tgOther", COid(1)), "0");
  CParam names("TList");
  EXPECT_EQ(e.GetList(DB_AUTH_USER, names, COid(0), 0).Val()["TList"].Length(), 1u);
}
