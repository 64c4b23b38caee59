// Row operations from a framework client, as the web API sends them: whether a row is
// named by the list or by its row-status variable, the validators judge it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "NetworkServiceAdapterV.h"
#include "ValidatorTestModel.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CTxn.h"

namespace {

using Talon::COid;
using Talon::CParam;

// Runs a real server and client in one process and checks what clients may do to rows. The fixture
// seeds an administrator, starts the server and connects; the tests then put starting rows
// straight into the engine and send the operations under test through the client. Results are
// checked twice, by the reply's message and by reading the engine to see whether the row exists.
// Row status 4 creates a row and 6 destroys it.
class ClientRowOps : public ::testing::Test {
 protected:
  SysEnv::Testing::TempRoot m_tmp{"cr"};  // the path root while the fixture lives
  void SetUp() override {
    ValidatorTestModel::Declare();
    ASSERT_TRUE(m_tmp.Ok());
    m_root = m_tmp.Path();
    // Shaped like the arguments of main, with a null after the last one; the count passed below is
    // 1.
    char* argv[] = {const_cast<char*>("kestreld"), nullptr};
    m_opts.reset(new Talon::CServerOpts(1, argv, "", ""));
    m_server.reset(new Talon::CTalonServer(*m_opts, ""));
    CParam user(Talon::PARAM_OBJECT), perm(Talon::PARAM_OBJECT);
    user["usersUsername"] = "admin";
    perm["userpermissionsUsername"] = "admin";
    perm["userpermissionsLevel"] = 3;
    // The user and its permission level are in place before the server starts, so that the client
    // can act as "admin".
    Engine().InsertRow("Users", COid(0), COid::Format("v", "admin"), user);
    Engine().InsertRow("UserPermissions", COid(0), COid::Format("v", "admin"), perm);
    ASSERT_TRUE(m_server->StartServer());
    ASSERT_TRUE(m_server->StartListening());
    m_client.reset(new Talon::CTalonClient("talon.uigate", 5000));
  }
  // Takes things down in reverse order: the client before the server it talks to, and the server
  // before the options it was built from.
  void TearDown() override {
    m_client.reset();
    // SetUp may have stopped at a failed assertion before the server was created.
    if (m_server) m_server->StopListening();
    m_server.reset();
    m_opts.reset();
  }

  Talon::CServerDataEngine& Engine() { return m_server->GetDataEngine(); }
  // Inserts a row through the engine, bypassing the client, to set up a starting state.
  void Row(const char* list, const COid& inst, const char* label, const char* value) {
    CParam values(Talon::PARAM_OBJECT);
    values[label] = value;
    Engine().InsertRow(list, COid(".0"), inst, values);
  }
  bool Exists(const char* label, const COid& inst) { return Engine().GetVar(Talon::DB_AUTH_USER, label, inst).Success(); }

  std::string m_root;
  std::unique_ptr<Talon::CServerOpts> m_opts;
  std::unique_ptr<Talon::CTalonServer> m_server;
  std::unique_ptr<Talon::CTalonClient> m_client;
};

TEST_F(ClientRowOps, IgmpRowsAreJudgedHoweverTheyAreNamed) {
  Engine().CreateList("MpegIpRxIgmp", COid(0), nullptr);
  for (const char* name : {"MpegIpRxIgmp", "mpegipigmpRowStatus"}) {
    // The last four numbers are the source address, here multicast 239.1.1.1.
    Talon::CRet r = m_client->SendOp("admin", name, COid(".2.1.4.239.1.1.1"), "4");
    EXPECT_EQ(r.Msg(), "Only Unicast addresses are allowed in the IGMP filter") << name;
    // The refusal must also leave no row behind.
    EXPECT_FALSE(Exists("mpegipigmpRowStatus", COid(".2.1.4.239.1.1.1"))) << name;
  }
  EXPECT_TRUE(m_client->SendOp("admin", "MpegIpRxIgmp", COid(".2.1.4.10.1.1.1"), "4").Success());
  EXPECT_TRUE(Exists("mpegipigmpRowStatus", COid(".2.1.4.10.1.1.1")));
}

// One transaction counts its own new rows: 63 rows and ten more would pass the limit.
TEST_F(ClientRowOps, OneTransactionCannotPassTheIgmpLimit) {
  Engine().CreateList("MpegIpRxIgmp", COid(0), nullptr);
  for (unsigned i = 1; i <= 63; ++i)
    Row("MpegIpRxIgmp", COid(".2.1.4.10.1.1." + std::to_string(i)), "mpegipigmpRowStatus", "1");
  // Builds one transaction of creations for 10.2.2.first onwards, addressed through the given list
  // or variable name.
  auto creates = [](unsigned first, unsigned count, const char* label) {
    Talon::CTxn txn;
    for (unsigned i = first; i < first + count; ++i)
      txn.AddOp(Talon::COp(label, COid(".2.1.4.10.2.2." + std::to_string(i)), CParam("4")));
    return txn;
  };
  Talon::CRet r = m_client->SendTxn("admin", creates(1, 10, "mpegipigmpRowStatus"));
  EXPECT_EQ(r.Msg(), "Unit supports a maximum of 64 IGMP addresses per receive.");
  // 63 and 2 make 65, so this small excess is refused as well, here with the rows named by the
  // list.
  EXPECT_FALSE(m_client->SendTxn("admin", creates(1, 2, "MpegIpRxIgmp")).Success());
  // The first new row would have fitted by itself, so its absence shows that the refused
  // transaction was not applied in part.
  EXPECT_FALSE(Exists("mpegipigmpRowStatus", COid(".2.1.4.10.2.2.1")));
  // The 64th row fits; so does one more in a transaction that destroys one.
  EXPECT_TRUE(m_client->SendTxn("admin", creates(1, 1, "MpegIpRxIgmp")).Success());
  // 64 rows plus one created and one destroyed remain 64, although the creation comes first in the
  // transaction.
  Talon::CTxn swap = creates(2, 1, "mpegipigmpRowStatus");
  swap.AddOp(Talon::COp("MpegIpRxIgmp", COid(".2.1.4.10.1.1.7"), CParam("6")));
  EXPECT_TRUE(m_client->SendTxn("admin", swap).Success());
  EXPECT_FALSE(Exists("mpegipigmpRowStatus", COid(".2.1.4.10.1.1.7")));
}

// The service rows mirror the server's own table: no web user adds or removes them, and
// the server's own users may not remove the last way into the web interface either.
TEST_F(ClientRowOps, WebServiceRowsStayAndWebAccessStaysReachable) {
  NetworkServiceAdapterV v;
  Engine().RegOpDependencyValidator(v);
  const COid http = COid::Str2Oid("HTTP", true), https = COid::Str2Oid("HTTPS", true);
  Engine().CreateList("NetworkService", COid(0), nullptr);
  Engine().CreateList("NetworkServiceAdapter", COid(0), nullptr);
  Row("NetworkService", http, "networkserviceState", "1");
  // HTTPS starts switched off, which makes HTTP the last service on and its one adapter row the
  // last way in.
  Row("NetworkService", https, "networkserviceState", "0");
  Row("NetworkServiceAdapter", http + ".1", "networkserviceadapterState", "1");

  // As "admin", both the removal and the addition of a service row fail.
  EXPECT_FALSE(m_client->SendOp("admin", "NetworkService", http, "6").Success());
  EXPECT_FALSE(m_client->SendOp("admin", "NetworkService", COid::Str2Oid("FTP", true), "4").Success());
  // The server's own user gets as far as the web access rule, as the message shows.
  EXPECT_EQ(m_client->SendOp("talon.uigate", "NetworkService", http, "6").Msg(),
            "At least 1 of http and https services must be enabled.");
  EXPECT_EQ(m_client->SendOp("talon.uigate", "NetworkServiceAdapter", http + ".1", "6").Msg(),
            "At least 1 adapter of http or https must be enabled.");
  // Neither refused removal changed the stored rows.
  EXPECT_EQ(Engine().GetVar(Talon::DB_AUTH_USER, "networkserviceState", http).Val().ToString(), "1");
  EXPECT_TRUE(Exists("networkserviceadapterState", http + ".1"));
}

}  // namespace
