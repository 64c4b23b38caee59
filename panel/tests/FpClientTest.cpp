// The menu's framework client against a framework server in the test's root: who it acts
// as, what it refuses before asking, and what the server's answers become.
#include "panel/FpClient.h"

#include "FrameworkServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using PanelTest::ChangeSink;
using PanelTest::FrameworkServer;
using PanelTest::RecordingClient;

namespace {

// Runs the menu's client against a recording framework client on the socket of a server in this
// process, so a test can compare both what a call returns and which framework call it became. The
// fixture builds server, recorder and client under test in that order and destroys them in
// reverse, so no object outlives the one it depends on. Taking the recorded calls also empties the
// list, so each comparison covers only what happened since the last one. The last test needs no
// server and passes a null framework client.
class FpClientTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so nothing is asked of a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(server.Ok()); }

    FrameworkServer server;
    RecordingClient talon{server.Socket()};
    FP::FpClient client{&talon};
};

} // namespace

TEST_F(FpClientTest, ReadsAndWritesActAsThePanelUser)
{
    EXPECT_EQ("0", client.GetUnitDbInstance());
    EXPECT_EQ(&talon, client.GetClientObject());
    EXPECT_EQ("unit", client.GetData(std::string("fptName"), client.GetUnitDbInstance()));
    // A char array selects a separate GetData overload; the recorded calls below show that both
    // forms end in the same ReadVar.
    char name[] = "fptLevel";
    EXPECT_EQ("5", client.GetData(name, "0"));
    const Talon::CParam groups = client.GetGroups("FpTest");
    EXPECT_EQ("ok", groups["FpTest"][".0"]["fptStatus"].ToString()) << groups.Serialize();
    Talon::CParam filter(Talon::PARAM_LIST);
    filter.AddParam(Talon::CParam("fptMode.0"));
    EXPECT_EQ("1", client.GetVars(FP::FP_USERNAME, filter).Val()["fptMode"][".0"].ToString());
    client.GetVarsByValue(FP::FP_USERNAME, filter, "1");
    EXPECT_TRUE(client.ExistsInDb("fptMode", ".0"));
    EXPECT_EQ((std::vector<std::string>{
                  "ReadVar talon.fp fptName.0 true", "ReadVar talon.fp fptLevel.0 true",
                  "ReadGroups talon.fp [\"FpTest\"] .0 0", "ReadVars talon.fp [\"fptMode.0\"]",
                  "ReadVarsByValue talon.fp [\"fptMode.0\"] 1", "ReadValue fptMode .0"}),
              talon.Take());

    // A write is made as "talon.fp", and a subscriber sees it.
    ChangeSink sink;
    client.AddManagedEventHandler("fptName", &sink, ".0");
    EXPECT_TRUE(client.SendDataWait("fptName", "0", "panel"));
    // Events arrive asynchronously. Waiting for the first before writing again fixes the order and
    // the old values: unit->panel, then panel->again.
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_TRUE(client.SendData("fptName", "0", "again"));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ((std::vector<std::string>{"fptName.0 unit->panel by talon.fp", "fptName.0 panel->again by talon.fp"}),
              sink.Seen());
    client.RemoveManagedEventHandler("fptName", &sink, ".0");
    // The two writes are not listed, because the recorder overrides only reads and subscriptions.
    EXPECT_EQ((std::vector<std::string>{"Add fptName .0", "Remove fptName .0"}), talon.Take());
}

TEST_F(FpClientTest, EmptyAddressesAndRefusals)
{
    // SendData refuses an empty instance itself; SendDataWait asks the server, which refuses.
    EXPECT_FALSE(client.SendData("fptName", "", "x"));
    EXPECT_FALSE(client.SendData("", "0", "x"));
    EXPECT_FALSE(client.SendDataWait("fptName", "", "x"));
    EXPECT_NE("", client.SendDataWaitMsg("fptName", "", "x"));
    EXPECT_EQ("unit", server.Get("fptName"));

    // The validator's text comes back as the message; an accepted write gives an empty one.
    EXPECT_EQ("Names may not hold spaces", client.SendDataWaitMsg("fptName", "0", "a b"));
    EXPECT_EQ("", client.SendDataWaitMsg("fptName", "0", "ab"));
    EXPECT_EQ("ab", server.Get("fptName"));

    // Empty names or instances: a message and no call; failed reads: an empty value.
    testing::internal::CaptureStdout();
    EXPECT_EQ("", client.GetData(std::string(), "0"));
    char empty[] = "";
    EXPECT_EQ("", client.GetData(empty, "0"));
    EXPECT_EQ("", client.GetData(std::string("fptName"), ""));
    EXPECT_EQ("GetData Error2: Name: , Instance: 0\nGetData Error1: Name: , Instance: 0\n"
              "GetData Error2: Name: fptName, Instance: \n",
              testing::internal::GetCapturedStdout());
    // This covers the three bad reads only, since the writes above would leave no record in any
    // case.
    EXPECT_EQ(std::vector<std::string>{}, talon.Take());
    EXPECT_EQ("", client.GetData(std::string("fptNoSuchVariable"), "0"));
    // The fixture creates the group for instance 0 alone, so instance 7 has no row to read.
    EXPECT_EQ("", client.GetData(std::string("fptName"), "7"));
}

TEST(FpClient, WithoutAFrameworkClientNothingIsCalled)
{
    FP::FpClient client(nullptr);
    EXPECT_EQ("", client.GetData(std::string("fptName"), "0"));
    // With no client SendData still returns true and SendDataWait false, so only the waiting form
    // tells a caller that a write arrived.
    EXPECT_TRUE(client.SendData("fptName", "0", "x"));
    EXPECT_FALSE(client.SendDataWait("fptName", "0", "x"));
    EXPECT_TRUE(client.GetGroups("FpTest").IsNull());
    EXPECT_FALSE(client.ExistsInDb("fptName", ".0"));
    client.Attach();
    client.Detach();
}
