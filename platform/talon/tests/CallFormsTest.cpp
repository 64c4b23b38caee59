// The call forms the control objects use, written as they write them: this file failing
// to compile is the fault it catches. The few checks at run time guard the forms whose
// meaning is easy to get wrong (enum as integer, empty of type 5, integer 0 as a
// parameter).
#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDbThread.h"
#include "talon/CRegexV.h"
#include "talon/CTalonFile.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CValidatorCreator.h"
#include "talon/CVar.h"
#include "talon/DbWorker.h"
#include "talon/RowStatus_e.h"

namespace {

enum Lock_e { LOCK_NONE = 0, LOCK_PID = 3 };

// A control object in the usual shape: handler and sink in one, no lock.
class ControlObject : public Talon::ITalonHandler, public Talon::IManagedEventSink {
 public:
  // Hands this to the engine as handler and sink, so the object must stay at one address while it
  // is registered.
  explicit ControlObject(Talon::CServerDataEngine& e) : IManagedEventSink("<CNotSet>"), m_engine(e) {
    Talon::CParam init;
    init["tgOther"] = static_cast<unsigned short>(3);
    m_engine.CreateGroup("TGroup", Talon::COid(0), this, init, Talon::CParam(), Talon::CParam());
    // The bare zeros stand where the call above passes CParam objects, and nullptr does the same
    // below; both spellings have to compile.
    m_engine.CreateGroup("TGroup", Talon::COid(1, 2), this, Talon::CParam(), 0, 0);
    m_engine.CreateList("TStatusList", Talon::COid(0), this, nullptr, Talon::CParam(), Talon::CParam());
    m_engine.SubscribeVar("tgStatus", this, ".%");
    m_engine.SubscribeVar("tgOther", this, Talon::COid(0));
    m_engine.RegOpDependencyValidator(*this);
    m_engine.RegRecordRowHandler("TList", Talon::COid(0), this);
    m_engine.RegRowCreateHandler("TList", Talon::COid(0), this);
    m_engine.RegRowDestroyHandler("TList", Talon::COid(0), this);
  }
  // Each subscription is removed with the same name and instance form it was made with. The engine
  // must still be alive here, which the test ensures by declaring it before the object.
  ~ControlObject() override {
    m_engine.UnsubscribeVar("tgStatus", this, ".%");
    m_engine.UnsubscribeVar("tgOther", this, Talon::COid(0));
  }

  void HandleTalonEvent(Talon::TalonEvent_e e) override { lastEvent = e; }
  // Queries tgSetting over every instance and judges only whether the query succeeded, not the
  // values found; a failure carries a message along with the false result.
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) override {
    Talon::CParam req, changes;
    req.AddParam(Talon::CParam("tgSetting.%", false));
    Talon::CRet r = image.GetVars(Talon::DB_AUTH_USER, req, changes);
    return r.Success() ? Talon::CRet(true) : Talon::CRet("Could not query database in validator.", false);
  }
  void RecordRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) override { op.MarkRecorded(); }
  void RecordRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    int status = row.RowStatusOp().Value().ToInt32(0);
    if (status == Talon::ROW_STATUS_CREATE_AND_GO || status == 5) row.MarkRecorded();
  }
  void ExecuteRowDestroy(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) override {}
  void ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) override { row.MarkExecuted(); }
  void ExecuteTxn(Talon::CTxnS&, Talon::CServerDataEngine&) override {}
  void CommitTxn(Talon::CTxnS&, Talon::CServerDataEngine&) override {}
  void ExecuteOp(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine& engine) override {
    const std::string label = op.Label();
    const std::string inst = op.Inst();  // the OID's text
    const std::string value = op.Value().ToString("");
    // Writes an action variable back to "0" from inside its own execution, so this handler must
    // tolerate a nested update. The test sends tgAction as "1" and then expects to read "0".
    if (op.VarSpec().GetSchemaType() == Talon::SCHEMA_ACTION) engine.UpdateVar(label, op.Inst(), "0", false, Talon::CParam(Talon::PARAM_OBJECT), true);
    // The key is the label followed by the OID text, such as "tgSetting.0". HandleEvent builds its
    // keys the same way, so executed operations and published values share one map.
    cache[label + inst] = value;
  }
  Talon::CParam GetVolatileVal(const std::string&, const Talon::COid&, const Talon::CServerDataEngine&) const override {
    return Talon::CParam("v");
  }
  void AddSysCondition(const Talon::CVarSpec&, const Talon::COid&, Talon::CServerDataEngine&) override {}
  void RemoveSysCondition(const Talon::CVarSpec&, const Talon::COid&, Talon::CServerDataEngine&) override {}
  void AddSysEvent(const Talon::CVarSpec&, const Talon::COid&, Talon::CServerDataEngine&) override {}
  void InitRow(const std::string&, const Talon::COid&, const Talon::COid&, Talon::CParam&) override {}
  void ProcessSavedVars(const std::string&, const Talon::COid&, const Talon::COid&, const Talon::CParam&) override {}
  void MigrateSavedVars(const std::string&, unsigned, unsigned, Talon::CTalonFile&) override {}
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override {
    (void)oldVal;
    (void)extra;
    cache[label + inst.OidStr()] = newVal;
  }

  // Held by reference and used in the destructor, so the engine has to outlive this object.
  Talon::CServerDataEngine& m_engine;
  std::map<std::string, std::string> cache;
  Talon::TalonEvent_e lastEvent = Talon::TALON_EVENT_NONE;
};

// Accepts an operation only if the group query returns a TList entry and the value is not
// negative. A missing TList fails without a message; with it present, 0 passes and -1 fails with
// "negative".
class FormsV : public Talon::CValidator {
 public:
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CParam const& params,
                         Talon::CDataEngine const& engine) const override {
    (void)txn;
    (void)params;
    Talon::CParam lists;
    lists.AddParam("TList");
    Talon::CRet group = engine.GetGroup(Talon::DB_AUTH_USER, lists, Talon::COid(".0"), 0);
    Talon::CRet ret(false);
    if (!group.Val().KeyExists("TList")) return ret;
    ret.Success(op.Value().ToInt32(0) >= 0);
    if (!ret.Success()) ret.Msg("negative");
    return ret;
  }
};
// Defined at namespace scope so that its constructor runs without any test calling it; the functor
// creator below works alike, and the test then asks the factory for its name.
Talon::CConcreteValidatorCreator<FormsV> s_formsV("test.forms");

class FormsBuilder : public Talon::CTalonFunctor {
 public:
  // Puts the argument newVal in front of the stored tgStatus.0 and returns the result in the same
  // CRet, so the status of the read is passed on too: "x" with a stored "3" gives "x3".
  Talon::CRet Execute(Talon::CParam const& p, Talon::CDataEngine& engine) override {
    Talon::CRet r = engine.GetVarByName(Talon::DB_AUTH_USER, "tgStatus.0");
    r.Val() = p["newVal"].ToString() + r.Val().ToString();
    return r;
  }
};
Talon::CTalonFunctorCreator<FormsBuilder> s_formsBuilder("kestrel.logmsg.testFormsCond");

}  // namespace

// The model is declared before the engine is built, and the control object exists before the first
// write, since its constructor creates the groups and subscriptions that the later checks depend
// on.
TEST(CallFormsTest, TheControlObjectsCallFormsCompileAndMeanWhatTheySay) {
  TalonTest::DeclareTestModel();
  Talon::CServerDataEngine engine("");
  ControlObject obj(engine);

  // Value forms.
  Talon::CParam p;
  // An unscoped enum has to arrive as an integer parameter, not as some other type the assignment
  // could convert to.
  p = LOCK_PID;
  EXPECT_EQ(p.GetType(), Talon::PARAM_INT);
  p = static_cast<unsigned char>(7);
  p = Talon::COid(".1.7");
  EXPECT_EQ(p.ToString(), ".1.7");
  // Here the enum selects the type of an empty value; it must not be stored as the integer 5.
  Talon::CParam empty5(Talon::PARAM_OBJECT);
  EXPECT_EQ(empty5.GetType(), 5);
  // A literal 0 is also a null pointer constant, so this checks that the integer conversion wins
  // over any pointer one.
  Talon::CParam zero = 0;  // integer 0 handed where a parameter is expected
  EXPECT_EQ(zero.GetType(), Talon::PARAM_INT);
  Talon::COid inst = Talon::COid::Format("vi", "fp", 1);
  // Appending joins whole OIDs: ".3" and ".17" give ".3.17", and adding 2 gives ".3.17.2".
  Talon::COid row = Talon::COid(".3") + ".17";
  row += Talon::COid(2);
  EXPECT_EQ(row.OidStr(), ".3.17.2");
  Talon::CVar var("tgStatus", Talon::COid(0));
  std::set<Talon::CVar, Talon::CVarComparator> vars{var};
  EXPECT_EQ(vars.begin()->Var(), "tgStatus.0");
  // Opening a file that does not exist must not throw; a lookup in its Body then yields an element
  // of length 0.
  Talon::CTalonFile missing("/nonexistent/models.json");
  EXPECT_EQ(missing.Body["Modules"].Length(), 0u);

  // Publishing, as every status write of the server does.
  engine.UpdateVar("tgStatus", Talon::COid(0), "3", false, Talon::CParam(Talon::PARAM_OBJECT), true);
  // Read without waiting, because the subscribed sink has already been called on this thread when
  // UpdateVar returns.
  EXPECT_EQ(obj.cache["tgStatus.0"], "3");
  engine.InsertRow("TStatusList", ".0", inst, Talon::CParam(), Talon::CParam(), Talon::CParam());
  engine.RemoveRow("TStatusList", ".0", inst, false);
  engine.RemoveAllRows("TStatusList", Talon::COid(0));

  // Reads.
  EXPECT_EQ(engine.GetVarByName(Talon::DB_AUTH_USER, "tgStatus.0").Val().ToInt32(0), 3);
  // Nothing has written tgOther since the constructor, so the 3 is the initial value given to
  // CreateGroup.
  EXPECT_EQ(engine.GetVar(Talon::DB_AUTH_USER, "tgOther", Talon::COid(0), true).Val().ToUInt32(), 3u);
  Talon::CParam names;
  names.AddParam(Talon::CParam("tgStatus.%", false));
  names.AddParam(Talon::CParam("tgOther%", false));
  Talon::CRet vals = engine.GetVars(Talon::DB_AUTH_USER, names);
  // Results are nested by variable and then by instance, so the inner key is ".0" and not
  // "tgStatus.0".
  EXPECT_EQ(vals.Val()["tgStatus"].GetKey(0), ".0");
  // The stored value is "3", so searching for "9" matches nothing, and that is reported as a null
  // value.
  EXPECT_TRUE(engine.GetVarsByValue(Talon::DB_AUTH_USER, Talon::CParam("tgStatus.%"), "9").Val().IsNull());
  // The caller owns the created functor, hence the unique_ptr.
  std::unique_ptr<Talon::CTalonFunctor> f(Talon::CTalonFunctorFactory::Create("kestrel.logmsg.testFormsCond"));
  Talon::CParam args;
  args["newVal"] = "x";
  EXPECT_EQ((*f)(args, engine).Val().ToString(), "x3");

  // A client transaction and a code-built one.
  Talon::CTxn txn;
  txn.AddOp(Talon::COp("tgAction", Talon::COid(0), Talon::CParam("1")));
  EXPECT_TRUE(engine.SendTxn("talon.uigate", txn).Success());
  EXPECT_EQ(obj.lastEvent, Talon::TALON_EVENT_NONE);  // not registered for framework events
  EXPECT_EQ(engine.GetVar(Talon::DB_AUTH_USER, "tgAction", Talon::COid(0)).Val().ToString(), "0");
  Talon::CTxnS txnS;
  Talon::COpS op("tgSetting", Talon::COid(0), Talon::CParam("1"));
  // Called directly rather than through a transaction, so only the handler's own cache is checked
  // here, not the engine's stored value.
  obj.ExecuteOp(op, txnS, engine);
  EXPECT_EQ(obj.cache["tgSetting.0"], "1");

  // Threads.
  Talon::CDataEngine::AttachThread();
  Talon::CDataEngine::DetachThread();
  Talon::DbWorker worker(engine, 0);
  worker.AddWork([&engine] { engine.UpdateVar("tgStatus", Talon::COid(0), "4", false, Talon::CParam(Talon::PARAM_OBJECT), true); });
  // The update runs on the worker's thread and cache has no lock, so the check below may read it
  // only once the queue is idle.
  worker.WaitIdle();
  EXPECT_EQ(obj.cache["tgStatus.0"], "4");
  // The body returns false at once, which ends the loop after its first turn.
  Talon::CDbThread thread(engine, [] { return false; }, 0);
  thread.Run();
}
