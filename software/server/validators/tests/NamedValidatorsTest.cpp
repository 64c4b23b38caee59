// The named validators, called through the validator registry as the engine calls them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ValidatorTestModel.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxnS.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"

namespace {

// Calls validators by their registered names against an in-process engine, without a server or
// client. A test fills the lists that a validator consults, then passes one operation to Validate
// and compares the outcome and the message. Each SetUp call replaces the engine, and some tests
// call it again to start over with empty lists.
class NamedValidators : public ::testing::Test {
 protected:
  void SetUp() override {
    ValidatorTestModel::Declare();
    m_engine.reset(new Talon::CServerDataEngine(""));
  }

  Talon::CRet Validate(const std::string& name, const std::string& label, const std::string& inst,
                       const Talon::CParam& value) {
    // The caller owns the created validator, so it is freed on return.
    std::unique_ptr<Talon::CValidator> v(Talon::CreateValidator(name));
    EXPECT_NE(v, nullptr) << name;
    // EXPECT_NE records the failure but carries on, and the fatal ASSERT macros cannot be used in
    // a function that returns a value. This line prevents the null call.
    if (!v) return Talon::CRet(false);
    Talon::COpS op(label, Talon::COid(inst), value);
    Talon::CTxnS txn;
    // The parameters are empty, so a validator must bring its own pattern or limits.
    return v->ValidateOp(op, txn, Talon::CParam(), *m_engine);
  }

  // Creates the list and adds rows whose labelVar holds a placeholder text; these tests depend on
  // the row numbers, not on the label.
  void AddRows(const std::string& list, std::initializer_list<const char*> rows, const char* labelVar) {
    m_engine->CreateList(list, Talon::COid(0), nullptr);
    for (const char* row : rows) {
      Talon::CParam values(Talon::PARAM_OBJECT);
      values[labelVar] = "row";
      m_engine->InsertRow(list, Talon::COid(".0"), Talon::COid(row), values);
    }
  }

  std::unique_ptr<Talon::CServerDataEngine> m_engine;
};

// One value to write, with the expected verdict and the exact message, which is empty on
// acceptance.
struct Case {
  Talon::CParam value;
  bool accepted;
  const char* message;
};

TEST_F(NamedValidators, EveryNameIsRegistered) {
  for (const char* name : {"vmx.failoverTrigger", "vmx.restoreTrigger", "vmx.outputSource", "kestrel.manualFormat",
                           "vmx.igmpRowStatus", "kestrel.igmpRowStatus", "kestrel.validators.key",
                           "kestrel.validators.passphrase", "kestrel.pid", "kestrel.validators.zltpremoteip",
                           "kestrel.validators.srtremoteip", "kestrel.validators.serviceselectionaudio",
                           "kestrel.validators.serviceselectionvideo"}) {
    // Looks in the registry itself, so a missing registration is reported by name.
    EXPECT_TRUE(Talon::GetValidatorMap().count(name)) << name;
  }
}

TEST_F(NamedValidators, TriggersMustBeRowsOfTheirList) {
  AddRows("FailoverTrigger", {".1", ".2"}, "failovertriggerLabel");
  AddRows("RestoreTrigger", {".1", ".2", ".3"}, "restoretriggerLabel");
  // With rows 1 and 2 present, 3 is just past the end, 0 just before the start, and "abc" is no
  // number.
  const Case failover[] = {{"1", true, ""},
                           {"2", true, ""},
                           {"3", false, "Unsupported Failover Trigger."},
                           {"0", false, "Unsupported Failover Trigger."},
                           {"abc", false, "Unsupported Failover Trigger."}};
  for (const auto& c : failover) {
    Talon::CRet r = Validate("vmx.failoverTrigger", "inputFailoverTrigger", ".2", c.value);
    EXPECT_EQ(r.Success(), c.accepted) << c.value.ToString();
    EXPECT_EQ(r.Msg(), c.message) << c.value.ToString();
  }
  // The restore list has three rows, so 3 is accepted here although it was refused as a failover
  // trigger; 4 is refused.
  EXPECT_TRUE(Validate("vmx.restoreTrigger", "inputSrcRestoreTrigger", ".2", "3").Success());
  Talon::CRet r = Validate("vmx.restoreTrigger", "inputSrcRestoreTrigger", ".2", "4");
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Msg(), "Unsupported Restore Trigger.");
}

TEST_F(NamedValidators, OnlyTheLastNumberOfARowCountsAndAMissingListRefusesSilently) {
  // No list has been created yet, and the refusal comes without a message.
  Talon::CRet missing = Validate("vmx.outputSource", "outputTransmitSrc", ".0", "1");
  EXPECT_FALSE(missing.Success());
  EXPECT_EQ(missing.Msg(), "");
  // The row .7.3 counts as source 3, so writing 3 is accepted and writing 7 is refused.
  AddRows("OutputSrc", {".7.3"}, "outputsrcLabel");
  EXPECT_TRUE(Validate("vmx.outputSource", "outputTransmitSrc", ".0", "3").Success());
  EXPECT_EQ(Validate("vmx.outputSource", "outputTransmitSrc", ".0", "7").Msg(), "Unsupported Output Source.");
}

TEST_F(NamedValidators, ManualFormatNeedsItsAvailabilityRow) {
  m_engine->CreateList("Format", Talon::COid(0), nullptr);
  Talon::CParam yes(Talon::PARAM_OBJECT), no(Talon::PARAM_OBJECT);
  yes["formatSecondVidOutputAvail"] = "true";
  no["formatSecondVidOutputAvail"] = "false";
  // The first number of the row's instance is fixed at 1 and the second is the format, so these
  // rows describe formats 100 and 200.
  m_engine->InsertRow("Format", Talon::COid(".0"), Talon::COid(".1.100"), yes);
  m_engine->InsertRow("Format", Talon::COid(".0"), Talon::COid(".1.200"), no);
  // A value that is not a plain number would widen the read ("%" and "_" are wildcards).
  struct {
    const char* inst;
    const char* format;
    // Format 200 is marked unavailable for the second output, so it is accepted at .1 and refused
    // at .2. Format 300 has no row and fails at both. "0100" is refused although it equals 100 as
    // a number.
    bool accepted;
  } cases[] = {{".1", "100", true}, {".2", "100", true}, {".1", "200", true}, {".2", "200", false},
               {".1", "300", false}, {".2", "300", false}, {".1", "%", false}, {".1", "1_0", false},
               {".1", "0100", false}, {".1", "", false}};
  for (const auto& c : cases) {
    Talon::CRet r = Validate("kestrel.manualFormat", "videooutputManualFormat", c.inst, c.format);
    EXPECT_EQ(r.Success(), c.accepted) << c.inst << " " << c.format;
    if (!c.accepted) {
      EXPECT_EQ(r.Msg(), "The format requested is not available") << c.format;
    }
  }
}

// Adds helpers that fill the IGMP filter list, so tests can stand just below or at the limit of
// 64.
class IgmpRows : public NamedValidators {
 protected:
  // Rows under receive .2 (instances .2.1.4.10.1.<n>.<m>).
  void Fill(unsigned count) {
    m_engine->CreateList("MpegIpRxIgmp", Talon::COid(0), nullptr);
    for (unsigned i = 0; i < count; ++i) {
      Talon::CParam values(Talon::PARAM_OBJECT);
      values["mpegipigmpRowStatus"] = "1";
      m_engine->InsertRow("MpegIpRxIgmp", Talon::COid(".0"), Row(i), values);
    }
  }
  static std::string Row(unsigned i) { return ".2.1.4.10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); }
};

TEST_F(IgmpRows, CountIsJudgedOnlyForRowCreationAndBeforeTheAddress) {
  for (const char* name : {"vmx.igmpRowStatus", "kestrel.igmpRowStatus"}) {
    // The second name needs an empty engine again, otherwise it would start with the 64 rows left
    // by the first.
    SetUp();
    Fill(63);
    // This would be the 64th row, which still fits.
    EXPECT_TRUE(Validate(name, "mpegipigmpRowStatus", ".2.1.4.10.9.9.9", 4).Success()) << name;
    // Brings the list to the limit, so the same creation is now one too many.
    Fill(64);
    Talon::CRet full = Validate(name, "mpegipigmpRowStatus", ".2.1.4.10.9.9.9", 4);
    EXPECT_FALSE(full.Success()) << name;
    EXPECT_NE(full.Msg().find("Unit supports a maximum of 64 IGMP addresses"), std::string::npos) << name;
    // The count is judged before the address.
    EXPECT_EQ(Validate(name, "mpegipigmpRowStatus", ".2.1.4.239.1.1.1", 5).Msg(), full.Msg()) << name;
    // Changing or destroying an existing row is not refused by the count.
    EXPECT_TRUE(Validate(name, "mpegipigmpRowStatus", Row(3), 1).Success()) << name;
    // Destroying must work at the limit, or a full list could not be reduced.
    EXPECT_TRUE(Validate(name, "mpegipigmpRowStatus", Row(3), 6).Success()) << name;
  }
}

TEST_F(IgmpRows, PerReceiveCountIgnoresOtherReceivesAndMulticastSourcesAreRefused) {
  Fill(64);
  // Receive .3 has no rows: the per-receive validator accepts, the per-unit one does not.
  EXPECT_TRUE(Validate("kestrel.igmpRowStatus", "mpegipigmpRowStatus", ".3.1.4.10.1.1.1", 4).Success());
  // The 64 rows of receive .2 fill the whole unit for this validator.
  EXPECT_FALSE(Validate("vmx.igmpRowStatus", "mpegipigmpRowStatus", ".3.1.4.10.1.1.1", 4).Success());
  // Starts over with one row, so the count cannot hide the address check.
  SetUp();
  Fill(1);
  for (const char* name : {"vmx.igmpRowStatus", "kestrel.igmpRowStatus"}) {
    Talon::CRet r = Validate(name, "mpegipigmpRowStatus", ".2.1.4.239.1.1.1", 4);
    EXPECT_FALSE(r.Success());
    EXPECT_EQ(r.Msg(), "Only Unicast addresses are allowed in the IGMP filter");
    EXPECT_TRUE(Validate(name, "mpegipigmpRowStatus", ".2.1.4.0.0.0.0", 4).Success()) << "0.0.0.0 is unicast";
  }
}

// A row whose instance does not end in four numbers 0-255 names no source: refused, not
// taken for 0.0.0.0.
TEST_F(IgmpRows, InstanceThatIsNoAddressIsRefused) {
  Fill(1);
  for (const char* name : {"vmx.igmpRowStatus", "kestrel.igmpRowStatus"}) {
    // The first two have a part above 255, the next two have fewer than four numbers, and the last
    // is empty.
    for (const char* inst : {".2.1.4.10.1.1.256", ".2.1.4.300.1.1.1", ".1.1.1", ".7", ""}) {
      Talon::CRet r = Validate(name, "mpegipigmpRowStatus", inst, 4);
      EXPECT_EQ(r.Msg(), "The IGMP filter row does not name a source address") << name << " " << inst;
    }
    // 255 is the highest part allowed, next to the refused 256.
    EXPECT_TRUE(Validate(name, "mpegipigmpRowStatus", ".2.1.4.10.1.1.255", 4).Success()) << name;
  }
}

TEST_F(NamedValidators, KeyAndPassphraseLengthsAndCharacters) {
  // The cases sit on both sides of each limit: 5 and 6, 15 and 16 for the key, 9 and 10, 79 and 80
  // for the pass phrase. The 79 spaces pass because a space is printable. The literal with \x7F is
  // split in two because the letters d, e and f would otherwise be read as part of the hex escape.
  // The last value has 12 bytes, so its length is fine and the byte 0xC3 is what gets it refused.
  struct {
    const char* name;
    std::string value;
    const char* message;  // "" accepted
  } cases[] = {
      {"kestrel.validators.key", "", ""},
      {"kestrel.validators.key", "12345", "The Key is shorter than minLen 6 "},
      {"kestrel.validators.key", "123456", ""},
      {"kestrel.validators.key", std::string(15, 'k'), ""},
      {"kestrel.validators.key", std::string(16, 'k'), "The Key is longer than maxLen 15 "},
      {"kestrel.validators.key", "abc\tdef", "The Key contain non-ASCII characters"},
      {"kestrel.validators.key", "abc\x7F" "def", "The Key contain non-ASCII characters"},
      {"kestrel.validators.passphrase", std::string(9, 'p'), "The Passphrase is shorter than minLen 10 "},
      {"kestrel.validators.passphrase", std::string(10, 'p'), ""},
      {"kestrel.validators.passphrase", std::string(79, ' '), ""},
      {"kestrel.validators.passphrase", std::string(80, 'p'), "The Passphrase is longer than maxLen 79 "},
      {"kestrel.validators.passphrase", "pass\xC3\xA9word12", "The Passphrase contain non-ASCII characters"},
  };
  for (const auto& c : cases) {
    // The key cases use the pass phrase label too, which makes no difference because the rule
    // reads the value alone.
    Talon::CRet r = Validate(c.name, "srtinputPassphrase", ".1", Talon::CParam(c.value, false));
    EXPECT_EQ(r.Success(), std::string(c.message).empty()) << c.name << " [" << c.value << "]";
    EXPECT_EQ(r.Msg(), c.message) << c.name << " [" << c.value << "]";
  }
}

}  // namespace
