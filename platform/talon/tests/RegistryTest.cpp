// Registries (validators: last name wins; functor creators: first key wins, a creator
// removes only its own entry), shared with a module loaded at run time; CRegexV; the
// handler defaults.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

#include "TestSupport.h"
#include "talon/CDBImage.h"
#include "talon/CRegexV.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CValidatorCreator.h"

using namespace Talon;

namespace {

class LocalV : public CValidator {
 public:
  CRet ValidateOp(COpS&, CTxnS&, const CParam&, const CDataEngine&) const override { return CRet("local", false); }
};
class LocalBuilder : public CTalonFunctor {
 public:
  CRet Execute(const CParam& p, CDataEngine&) override {
    CRet r;
    r.Val() = "local:" + p["newVal"].ToString();
    return r;
  }
};
class OtherBuilder : public CTalonFunctor {
 public:
  CRet Execute(const CParam&, CDataEngine&) override { return CRet("other", false); }
};

CConcreteValidatorCreator<LocalV> s_local("test.shared");
CTalonFunctorCreator<LocalBuilder> s_localKey("test.sharedKey");

}  // namespace

TEST(RegistryTest, FunctorCreatorsFirstKeyWinsAndRemoveOnlyTheirOwnEntry) {
  CServerDataEngine engine("");
  auto& map = CTalonFunctorFactory::GetFunctorCreatorMap();
  {
    CTalonFunctorCreator<OtherBuilder> second("test.sharedKey");  // ignored: key taken
    EXPECT_EQ(map.at("test.sharedKey"), &s_localKey);
    CTalonFunctorCreator<OtherBuilder> fresh("test.freshKey");
    EXPECT_EQ(map.at("test.freshKey"), &fresh);
  }
  EXPECT_EQ(map.count("test.sharedKey"), 1u);  // the second creator left the first's entry
  EXPECT_EQ(map.count("test.freshKey"), 0u);   // its own entry went with it
  EXPECT_EQ(map.count("test.neverRegistered"), 0u);
  EXPECT_EQ(CTalonFunctorFactory::Create("test.neverRegistered"), nullptr);
  std::unique_ptr<CTalonFunctor> a(CTalonFunctorFactory::Create("test.sharedKey"));
  std::unique_ptr<CTalonFunctor> b(CTalonFunctorFactory::Create("test.sharedKey"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());  // a new object on every call
  CParam p;
  p["newVal"] = "3";
  EXPECT_EQ((*a)(p, engine).Val().ToString(), a->Execute(p, engine).Val().ToString());
  EXPECT_EQ((*a)(p, engine).Val().ToString(), "local:3");
}

TEST(RegistryTest, AModuleSharesTheProcessRegistries) {
  TalonTest::DeclareTestModel();
  CVarSpecFactory::DeclareVar("TGroup", CVarSpec("tgModuleChecked", SCHEMA_SETTING).SetValidator("test.shared"));
  CServerDataEngine engine("");
  engine.CreateGroup("TGroup", COid(1), nullptr);
  CTxn txn;
  txn.AddOp(COp("tgModuleChecked", COid(1), CParam("no")));
  EXPECT_EQ(engine.ExecuteTxn("talon.server", txn).Msg(), "local");

  const std::string path = std::string(TALON_TEST_MODULES_DIR) + "/talon_regmod.so";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // Validators: the module registered later, so its creator serves the name now.
  std::unique_ptr<CValidator> v(CreateValidator("test.shared"));
  ASSERT_TRUE(v);
  EXPECT_EQ(engine.ExecuteTxn("talon.server", txn).Msg(), "refused by module");
  // Functor creators: the module's own key is there; the shared key stays the first one's.
  auto& map = CTalonFunctorFactory::GetFunctorCreatorMap();
  EXPECT_EQ(map.count("test.moduleKey"), 1u);
  EXPECT_EQ(map.at("test.sharedKey"), &s_localKey);
  CParam p;
  p["newVal"] = "7";
  std::unique_ptr<CTalonFunctor> f(CTalonFunctorFactory::Create("test.moduleKey"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Execute(p, engine).Val().ToString(), "module:7");
  // The module stays loaded: the validator map keeps its creator (entries are never
  // removed by validator creators).
}

TEST(RegexVTest, PerlPatternsWithDollarOnlyAtTheVeryEnd) {
  struct Case {
    const char* pattern;
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"^\\d{1,4}$", "100", true},
      {"^\\d{1,4}$", "100\n", false},
      {"^\\d{1,4}$", "12345", false},
      {"^\\d{1,4}$", "", false},
      {"^(udp|rtp)$", "rtp", true},
      {"^(udp|rtp)$", "tcp", false},
      {"^[A-Fa-f0-9]{32}$", "0123456789abcdefABCDEF0123456789", true},
      {"^[A-Fa-f0-9]{32}$", "0123456789abcdefABCDEF012345678", false},
      {"^\\S+$", "a b", false},
      {"(unclosed", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRegexV::Matches(c.pattern, c.value), c.ok) << c.pattern << " / " << c.value;
  }
  CServerDataEngine engine("");
  CRegexV v;
  CTxnS txn;
  COpS op("tgRegex", COid(1), CParam("100"));
  EXPECT_FALSE(v.ValidateOp(op, txn, CParam(), engine).Success());  // no pattern: refuse
  CParam params;
  params["talon_regex"] = "^\\d+$";
  EXPECT_TRUE(v.ValidateOp(op, txn, params, engine).Success());
  CRet refused(false);
  v.PopulateDefaultErrorMessage(refused, params);
  EXPECT_EQ(refused.Msg(), "Invalid value.");
}

TEST(HandlerDefaultsTest, AHandlerWithoutOverridesAcceptsAndIgnores) {
  TalonTest::DeclareTestModel();
  CServerDataEngine engine("");
  ITalonHandler h;
  CTxnS txn;
  CDBImage image(engine, txn);
  EXPECT_TRUE(h.ValidateOpDependency(image, ITalonHandler::VALIDATE_ON_TXN, ITalonHandler::REJECT_TXN).Success());
  EXPECT_EQ(h.GetVolatileVal("x", COid(0), engine).ToString(), "ERROR: Please overrideGetVolatileVal() in your class!");
  // Code may build an op and a transaction and call a handler directly.
  COpS op("networkadapterApplyNew", COid(".0.1.2.3.4.5"), CParam("1"));
  EXPECT_EQ(op.VarSpec().GetSchemaType(), SCHEMA_ACTION);
  h.ExecuteOp(op, txn, engine);
  CParam values;
  h.InitRow("TList", COid(0), COid(1), values);
  EXPECT_TRUE(values.IsNull());
  // A handler destroyed while registered leaves the engine: later transactions and
  // events do not reach it.
  {
    TalonTest::Recorder gone;
    engine.CreateGroup("TGroup", COid(4), &gone);
    engine.RegTalonEventHandler(gone);
    engine.RegOpDependencyValidator(gone);
    engine.SubscribeVar("tgOther", &gone, ".%");
  }
  engine.UpdateVar("tgOther", COid(4), "1");
  CTxn t;
  t.AddOp(COp("tgSetting", COid(4), CParam("3")));
  EXPECT_TRUE(engine.ExecuteTxn("talon.server", t).Success());
}
