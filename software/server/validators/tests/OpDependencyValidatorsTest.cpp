// The cross-variable validators, registered with a data engine and judged through real
// transactions over the transaction image.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "InputSubsystemValidator.h"
#include "IpFecRowColumnV.h"
#include "NetworkServiceAdapterV.h"
#include "SrtInputV.h"
#include "SrtOutputV.h"
#include "ValidatorTestModel.h"
#include "XcodeValidator.h"
#include "ZixiReceiveCryptoV.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxn.h"
#include "talon/CVarSpecFactory.h"

namespace {

using Talon::COid;
using Talon::COp;
using Talon::CParam;

// Puts cross-variable validators to work on stored state: a test registers one with the fixture's
// engine, stores starting values, then sends writes through Txn and checks whether they are
// refused and with which message. What is judged is the state the transaction would leave, so
// values stored earlier count along with those just written, and several steps rely on what the
// previous accepted transaction left behind. UpdateVar is used to plant values that a transaction
// would refuse. The last two tests need no engine and check the FEC model's limits and a request
// list directly.
class OpDependency : public ::testing::Test {
 protected:
  // The model is declared before the engine is built. The engine is new for each test, so stored
  // rows and registered validators do not carry over, while the declarations are made once and
  // shared.
  void SetUp() override {
    ValidatorTestModel::Declare();
    m_engine.reset(new Talon::CServerDataEngine(""));
  }

  // Values are given as text even when they are numbers, matching the string type DeclareGroup
  // gives its variables by default.
  void Group(const std::string& name, const std::string& inst, std::initializer_list<std::pair<const char*, const char*>> values) {
    CParam init(Talon::PARAM_OBJECT);
    for (const auto& v : values) init[v.first] = v.second;
    m_engine->CreateGroup(name, COid(inst), nullptr, init);
  }

  // All ops go into one transaction, so they are accepted or refused as a whole, and the result
  // carries the validator's message.
  Talon::CRet Txn(std::initializer_list<COp> ops) {
    Talon::CTxn txn;
    for (const auto& op : ops) txn.AddOp(op);
    return m_engine->ExecuteTxn(Talon::DB_AUTH_USER, txn);
  }

  std::unique_ptr<Talon::CServerDataEngine> m_engine;
};

TEST_F(OpDependency, TriggerPairs) {
  InputSubsystemValidator v;
  m_engine->RegOpDependencyValidator(v);
  Group("InputSrc", ".2", {{"inputFailoverTrigger", "1"}, {"inputSrcRestoreTrigger", "1"}});
  Group("InputSrc", ".6", {{"inputFailoverTrigger", "1"}, {"inputSrcRestoreTrigger", "1"}});
  const std::string manual =
      "When the Switch on condition is 'Manual Only', the Restore on condition must also be 'Manual Only'";
  // Both triggers are written together, so a case does not depend on the pair left by the one
  // before it. Failover 2 passes with restore 4 but not 5, 3 passes with 3 but not 2, 4 is
  // unknown, and 7 is accepted with 0 and 9 alike.
  struct {
    const char* failover;
    const char* restore;
    std::string message;  // "" accepted
  } cases[] = {{"1", "1", ""},
               {"1", "2", manual},
               {"2", "4", ""},
               {"2", "5", "When the Switch on condition is 'TS Sync Loss', the Restore on condition must also be "
                          "'Manual Only','PRIMARY_TS_RESTORED','TS_SYNC_LOSS','DECODE_FAILURE'"},
               {"3", "2", "When the Switch on condition is 'Decode Failure', the Restore on condition must also be "
                          "'Manual Only','TS_SYNC_LOSS','DECODE_FAILURE'"},
               {"3", "3", ""},
               {"4", "1", "Unknown Failover Condition"},
               {"7", "0", ""},
               {"7", "9", ""}};
  for (const auto& c : cases) {
    Talon::CRet r = Txn({COp("inputFailoverTrigger", ".2", c.failover), COp("inputSrcRestoreTrigger", ".2", c.restore)});
    EXPECT_EQ(r.Success(), c.message.empty()) << c.failover << "/" << c.restore;
    EXPECT_EQ(r.Msg(), c.message) << c.failover << "/" << c.restore;
  }
  // Only the written input is judged, with its stored failover trigger.
  m_engine->UpdateVar("inputFailoverTrigger", COid(".6"), "4");
  // The loop left the accepted pair 7/9 in .2, and 7 would let the restore value 3 below through.
  // With 1 stored, restore 1 fits and 3 does not.
  m_engine->UpdateVar("inputFailoverTrigger", COid(".2"), "1");
  EXPECT_TRUE(Txn({COp("inputSrcRestoreTrigger", ".2", "1")}).Success());
  EXPECT_EQ(Txn({COp("inputSrcRestoreTrigger", ".2", "3")}).Msg(), manual);
  // The restore value that .2 has just accepted fails here, because .6 has its own stored trigger,
  // 4.
  EXPECT_EQ(Txn({COp("inputSrcRestoreTrigger", ".6", "1")}).Msg(), "Unknown Failover Condition");
  // A refused transaction changes nothing.
  EXPECT_EQ(m_engine->GetVar(Talon::DB_AUTH_USER, "inputSrcRestoreTrigger", COid(".2")).Val().ToString(), "1");
}

// The messages tie mode 2 to listener, mode 3 to rendezvous and local port mode 2 to manual. Row
// .2 starts as a valid rendezvous setup, so that a single port write can break it at the end.
TEST_F(OpDependency, SrtInputCallModes) {
  SrtInputV v;
  m_engine->RegOpDependencyValidator(v);
  const char* listener = "In SRT listener mode, the local port mode must be manual";
  const char* samePorts = "In SRT rendezvous mode, the remote port and local port must be the same";
  const char* rendezvousManual = "In SRT rendezvous mode, the local port mode must be manual";
  Group("SrtInput", ".1", {{"srtinputCallMode", "1"}, {"srtinputRemotePort", "5000"}, {"srtinputLocalPort", "6000"},
                           {"srtinputLocalPortMode", "1"}});
  Group("SrtInput", ".2", {{"srtinputCallMode", "3"}, {"srtinputRemotePort", "6000"}, {"srtinputLocalPort", "6000"},
                           {"srtinputLocalPortMode", "2"}});
  struct {
    const char* mode;
    const char* remote;
    const char* local;
    const char* portMode;
    // nullptr marks a case that must be accepted. With mode 3, ports 5000/6000 and port mode 1
    // both rendezvous rules are broken, and the ports message is the one that must come out.
    const char* message;
  } cases[] = {{"2", "5000", "6000", "1", listener},   {"2", "5000", "6000", "2", nullptr},
               {"1", "5000", "6000", "1", nullptr},    {"3", "6000", "6000", "2", nullptr},
               {"3", "5000", "6000", "2", samePorts},  {"3", "5000", "6000", "1", samePorts},
               {"3", "6000", "6000", "1", rendezvousManual}};
  for (const auto& c : cases) {
    // All four settings are written each time, so what an earlier case stored cannot influence the
    // verdict.
    Talon::CRet r = Txn({COp("srtinputCallMode", ".1", c.mode), COp("srtinputRemotePort", ".1", c.remote),
                         COp("srtinputLocalPort", ".1", c.local), COp("srtinputLocalPortMode", ".1", c.portMode)});
    EXPECT_EQ(r.Success(), c.message == nullptr) << c.mode << " " << c.remote << " " << c.local << " " << c.portMode;
    if (c.message) {
      EXPECT_EQ(r.Msg(), c.message);
    }
  }
  // Two rows made invalid through two variables: the message of the one found last.
  Txn({COp("srtinputCallMode", ".1", "1"), COp("srtinputLocalPortMode", ".1", "1")});
  // Row .1 becomes a listener with port mode 1, while row .2 gets remote port 5000 against its
  // local 6000. Each breaks a different rule, so the message tells which row had the last word.
  Talon::CRet r = Txn({COp("srtinputCallMode", ".1", "2"), COp("srtinputRemotePort", ".2", "5000")});
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Msg(), samePorts);
}

TEST_F(OpDependency, ZixiKeyLengths) {
  ZixiReceiveCryptoV v;
  m_engine->RegOpDependencyValidator(v);
  Group("ZixiInput", ".1", {{"zixiinputDecryptionMode", "1"}, {"zixiinputDecryptionKey", ""}});
  // At four bits per character, 128, 192 and 256 bits make 32, 48 and 64 characters. The wrong
  // lengths are one short (31) or belong to a neighbouring mode (64 with mode 3), so accepting any
  // of the three lengths in every mode would not pass.
  struct {
    const char* mode;
    size_t length;
    const char* message;
  } cases[] = {{"2", 32, nullptr},
               {"2", 31, "In AES-128 Mode, the key length must be 32 characters"},
               {"3", 48, nullptr},
               {"3", 64, "In AES-192 Mode, the key length must be 48 characters"},
               {"4", 48, "In AES-256 Mode, the key length must be 64 characters"},
               {"4", 64, nullptr},
               {"1", 0, nullptr}};
  for (const auto& c : cases) {
    // Mode and key are valid only as a pair. Going from mode 2 with 32 characters to mode 3 with
    // 48 one variable at a time would pass through a refused state.
    Talon::CRet r = Txn({COp("zixiinputDecryptionMode", ".1", c.mode),
                         COp("zixiinputDecryptionKey", ".1", CParam(std::string(c.length, 'a'), false))});
    EXPECT_EQ(r.Success(), c.message == nullptr) << c.mode << "/" << c.length;
    if (c.message) {
      EXPECT_EQ(r.Msg(), c.message);
    }
  }
}

TEST_F(OpDependency, SrtOutputAddressAlwaysAndModesOnlyWhileOn) {
  SrtOutputV v;
  m_engine->RegOpDependencyValidator(v);
  Group("SrtOutput", ".1", {{"srtoutputCallMode", "1"}, {"srtoutputRemoteIpAddress", "10.0.0.1"},
                            {"srtoutputRemotePort", "5000"}, {"srtoutputLocalPort", "5000"},
                            {"srtoutputLocalPortMode", "1"}, {"outputState", "0"}});
  Talon::CRet r = Txn({COp("srtoutputRemoteIpAddress", ".1", "224.0.0.1")});
  EXPECT_EQ(r.Msg(), "The remote IP configuration is invalid. Please set the address to a unicast address below 224.0.0.0");
  // This validator lets text that is no address through, and the text stays stored for the steps
  // below.
  EXPECT_TRUE(Txn({COp("srtoutputRemoteIpAddress", ".1", "not an address")}).Success());
  EXPECT_TRUE(Txn({COp("srtoutputCallMode", ".1", "2")}).Success()) << "off: modes not judged";
  // Only the state is written, yet the stored pair is now judged: mode 2 from the step before and
  // port mode 1 from Group.
  r = Txn({COp("outputState", ".1", "1")});
  EXPECT_EQ(r.Msg(), "In SRT listener mode, the local port mode must be manual");
  // Passes although outputState comes first in the list: the state after both ops is judged, not
  // the state after each one.
  EXPECT_TRUE(Txn({COp("outputState", ".1", "1"), COp("srtoutputLocalPortMode", ".1", "2")}).Success());
}

TEST_F(OpDependency, FecRowsAndColumnsOfEveryOutput) {
  IpFecRowColumnV v(*m_engine);
  m_engine->RegOpDependencyValidator(v);
  // 10 * 10 sits exactly on the limit of 100. State 3, used by .2, is the 'Columns/Rows' mode,
  // where 4 is the lowest column count allowed.
  Group("MpegIpTxFec", ".1", {{"mpegiptxfecColumns", "10"}, {"mpegiptxfecRows", "10"}, {"mpegiptxfecState", "1"}});
  Group("MpegIpTxFec", ".2", {{"mpegiptxfecColumns", "4"}, {"mpegiptxfecRows", "4"}, {"mpegiptxfecState", "3"}});
  const char* product = "The value of columns * rows must be less than or equal to 100.";
  const char* columns = "The value of columns must be greater than 3 when using 'Columns/Rows' mode.";
  EXPECT_TRUE(Txn({COp("mpegiptxfecRows", ".1", "10")}).Success());
  // 11 columns times the stored 10 rows is 110.
  EXPECT_EQ(Txn({COp("mpegiptxfecColumns", ".1", "11")}).Msg(), product);
  EXPECT_EQ(Txn({COp("mpegiptxfecColumns", ".2", "3")}).Msg(), columns);
  EXPECT_TRUE(Txn({COp("mpegiptxfecColumns", ".1", "1")}).Success()) << "other state, 1 column";
  // Writing one output judges every output: .2 stored invalid is found through .1.
  m_engine->UpdateVar("mpegiptxfecColumns", COid(".2"), "2");
  // The write itself is fine for .1: the 1 column accepted above times 2 rows is 2.
  EXPECT_EQ(Txn({COp("mpegiptxfecRows", ".1", "2")}).Msg(), columns);
  // Puts .2 back to a valid count, so that the next refusal can come only from the product of .1.
  m_engine->UpdateVar("mpegiptxfecColumns", COid(".2"), "4");
  // A product that wraps in 32 bits is still refused.
  EXPECT_EQ(Txn({COp("mpegiptxfecColumns", ".1", "65536"), COp("mpegiptxfecRows", ".1", "65536")}).Msg(), product);
}

// A service counts as reachable when its own state is on and an adapter row under its OID is on as
// well. The steps depend on each other, since an accepted one changes the rows for the next.
TEST_F(OpDependency, WebAccessStaysReachable) {
  NetworkServiceAdapterV v;
  m_engine->RegOpDependencyValidator(v);
  // An adapter row is indexed by its service's OID followed by an adapter number, as in http +
  // ".1"; this ties the row to the service.
  const COid http = COid::Str2Oid("HTTP", true), https = COid::Str2Oid("HTTPS", true);
  m_engine->CreateList("NetworkService", COid(0), nullptr);
  m_engine->CreateList("NetworkServiceAdapter", COid(0), nullptr);
  auto row = [&](const char* list, const char* label, const COid& inst, const char* value) {
    CParam values(Talon::PARAM_OBJECT);
    values[label] = value;
    m_engine->InsertRow(list, COid(".0"), inst, values);
  };
  row("NetworkService", "networkserviceState", http, "1");
  row("NetworkService", "networkserviceState", https, "1");
  row("NetworkServiceAdapter", "networkserviceadapterState", http + ".1", "1");
  row("NetworkServiceAdapter", "networkserviceadapterState", https + ".1", "1");
  row("NetworkServiceAdapter", "networkserviceadapterState", https + ".2", "0");

  EXPECT_TRUE(Txn({COp("networkserviceState", http, "0")}).Success()) << "HTTPS and its adapter stay on";
  // HTTP went off in the line above, so this would leave neither service on.
  EXPECT_EQ(Txn({COp("networkserviceState", https, "0")}).Msg(), "At least 1 of http and https services must be enabled.");
  // The only adapter row on belongs to HTTPS; switching it off leaves HTTP's row, whose service is off.
  EXPECT_EQ(Txn({COp("networkserviceadapterState", https + ".1", "0")}).Msg(),
            "At least 1 adapter of http or https must be enabled.");
  // The adapter write refused above passes once HTTP comes back on in the same transaction,
  // because HTTP's own adapter row was on all along.
  EXPECT_TRUE(Txn({COp("networkserviceadapterState", https + ".1", "0"), COp("networkserviceState", http, "1")}).Success());
}

TEST_F(OpDependency, GopStructureAndSize) {
  // The remainders behind the refusals are 31 % 3 = 1, 15 % 2 = 1 and 10 % 4 = 2. Structures 2 and
  // 9 accept 7 and 13, which are multiples of none of these, while 0 and 6 are unknown whatever
  // the size.
  struct {
    unsigned structure;
    unsigned size;
    const char* message;
  } cases[] = {{1, 30, nullptr},
               {1, 31, "The Gop Struct is IPBB, The Gop Size needs to be a multiple of 3"},
               {3, 15, "The Gop Struct is IPB, The Gop Size needs to be a multiple of 2"},
               {4, 12, nullptr},
               {4, 10, "The Gop Struct is IPBBB, The Gop Size needs to be a multiple of 4"},
               {2, 7, nullptr},
               {0, 12, "Unknown Gop struct"},
               {6, 12, "Unknown Gop struct"},
               {9, 13, nullptr}};
  for (const auto& c : cases) {
    Talon::CRet r =
        XcodeValidator::ValidateXcodeGopStructAndSize(static_cast<XcodeValidator::VideoGopStruct_e>(c.structure), c.size);
    EXPECT_EQ(r.Success(), c.message == nullptr) << c.structure << "/" << c.size;
    if (c.message) {
      EXPECT_EQ(r.Msg(), c.message);
    }
  }
  XcodeValidator v;
  m_engine->RegOpDependencyValidator(v);
  Group("XcodeManager", ".1", {{"xcodemanagerOutputVideoGopStruct", "1"}, {"xcodemanagerOutputVideoGopSize", "30"}});
  Group("XcodeManager", ".2", {{"xcodemanagerOutputVideoGopStruct", "1"}, {"xcodemanagerOutputVideoGopSize", "30"}});
  // .1 becomes IPBBB with its size 30 (invalid) while .2 gets a valid size.
  Talon::CRet r = Txn({COp("xcodemanagerOutputVideoGopStruct", ".1", "4"), COp("xcodemanagerOutputVideoGopSize", ".2", "33")});
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Msg(), "The Gop Struct is IPBBB, The Gop Size needs to be a multiple of 4");
}

TEST(FecModel, ColumnsAndRowsAreLimitedToFiveBits) {
  // The FPGA takes the count in bits 0-4: the data model refuses anything else.
  ASSERT_TRUE(Talon::CVarSpecFactory::LoadModelFile(std::string(KESTREL_MODEL_DIR) + "/kestrel-fec.json"));
  for (const char* label : {"mpegiptxfecColumns", "mpegiptxfecRows"}) {
    Talon::CVarSpec spec = Talon::CVarSpecFactory::GetVarSpec(label);
    // CheckValue returns an empty string for an accepted value and a message otherwise. 31 is the
    // largest number five bits can hold; 32 needs a sixth.
    EXPECT_EQ(spec.CheckValue("0"), "") << label;
    EXPECT_EQ(spec.CheckValue("31"), "") << label;
    EXPECT_NE(spec.CheckValue("32"), "") << label;
    EXPECT_NE(spec.CheckValue("-1"), "") << label;
  }
  // Declare does nothing once its flag is set, so the string declarations replaced by the loaded
  // file are put back here. Otherwise a later test writing 65536 would meet the model's limit
  // instead of the validator's.
  ValidatorTestModel::DeclareGroup("MpegIpTxFec", false, {"mpegiptxfecColumns", "mpegiptxfecRows", "mpegiptxfecState"});
}

TEST(NetworkServiceAdapterV, StreamUserSpecs) {
  CParam request;
  NetworkServiceAdapterV::LoadHlxModules(request);
  NetworkServiceAdapterV::LoadQfmModules(request);
  // Both loaders add to the same request. ASSERT ends the test on a wrong count, so entry 15 is
  // read only when there are 16; the first and last entries then pin the order.
  ASSERT_EQ(request.Length(), 16u);
  EXPECT_EQ(request[0].ToString(), "networkserviceadapterState.%");
  EXPECT_EQ(request[15].ToString(), "mpegiptxdisasterrecoveryNic.%");
}

}  // namespace
