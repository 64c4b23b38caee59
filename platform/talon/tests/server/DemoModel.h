// The small data model and handler the server tests run against: declared in code, in the
// test binary (in-process servers) and in the helper server program (two-process tests).
#pragma once

#include <atomic>
#include <string>

#include "talon/CDBImage.h"
#include "talon/COpS.h"
#include "talon/CRowS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxnS.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"
#include "talon/CVarSpecFactory.h"
#include "talon/ITalonHandler.h"

namespace Demo {

// Refuses values holding a space, with its own message.
class NoSpacesV : public Talon::CValidator {
 public:
  // Looks only at the value of its own op. The message travels back to the client unchanged, and
  // the two-process tests compare it word for word.
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&,
                         const Talon::CDataEngine&) const override {
    if (op.Value().ToString().find(' ') != std::string::npos) return Talon::CRet("Names may not hold spaces", false);
    return Talon::CRet(true);
  }
};

inline void DeclareModel() {
  using namespace Talon;
  // Specs are shared by the whole process and several fixtures call this, so a repeated call must
  // leave the existing declarations alone.
  if (CVarSpecFactory::GetGroupSpec("Demo").IsDeclared()) return;
  // Static, so the creator stays alive after this function returns. Its key must equal the one
  // given to SetValidator for demoName.
  static CConcreteValidatorCreator<NoSpacesV> noSpaces("test.noSpaces");
  CVarSpecFactory::DeclareGroup("Demo", false);
  // Both bounds belong to the contract: a client write of 101 is refused. Saved storage is what
  // brings the value back after a server restart.
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoLevel", SCHEMA_SETTING, VAR_TYPE_INT, "5").SetRange(0, 100)
                                          .SetStorage(VAR_STORAGE_SAVED));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoName", SCHEMA_SETTING, VAR_TYPE_STRING, "unit")
                                          .SetValidator("test.noSpaces"));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoMode", SCHEMA_SETTING, VAR_TYPE_INT, "1"));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoRate", SCHEMA_SETTING, VAR_TYPE_INT, "10"));
  // Administrators write it; an operator can read it but is refused on writing.
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoSecret", SCHEMA_SETTING, VAR_TYPE_STRING, "")
                                          .SetAccess(VAR_ACCESS_ADMIN));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoOps", SCHEMA_STATUS, VAR_TYPE_INT, "0"));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoTxnEnds", SCHEMA_STATUS, VAR_TYPE_INT, "0"));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoRowsMade", SCHEMA_STATUS, VAR_TYPE_INT, "0"));
  CVarSpecFactory::DeclareVar("Demo", CVarSpec("demoCond", SCHEMA_CONDITION, VAR_TYPE_INT, "1"));
  CVarSpecFactory::DeclareGroup("DemoRows", true, true);
  CVarSpecFactory::DeclareVar("DemoRows", CVarSpec("demorowsName", SCHEMA_SETTING, VAR_TYPE_STRING, ""));
  CVarSpecFactory::DeclareVar("DemoRows", CVarSpec("demorowsValue", SCHEMA_SETTING, VAR_TYPE_INT, "0"));
}

// Owns the "Demo" group and the "DemoRows" list; counts what the engine delivers and
// refuses a rate above 50 in mode 2 over the transaction image.
class Handler : public Talon::ITalonHandler {
 public:
  // Needs DeclareModel to have run, since the group and the list are created by name. The object
  // keeps a reference to the engine, so the engine must outlive it.
  explicit Handler(Talon::CServerDataEngine& engine) : m_engine(engine) {
    m_engine.CreateGroup("Demo", Talon::COid(0), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
    m_engine.CreateList("DemoRows", Talon::COid(0), this, this, Talon::CParam(), Talon::CParam());
    m_engine.RegOpDependencyValidator(this);
    m_engine.RegTalonEventHandler(this);
  }
  // Counts ops, not transactions: a transaction with two ops on "Demo" adds two here and one to
  // demoTxnEnds.
  void ExecuteOp(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine& e) override {
    e.UpdateVar("demoOps", Talon::COid(0), std::to_string(++m_ops));
  }
  void HandleTalonEvent(Talon::TalonEvent_e ev) override {
    // Other events are ignored. A refused transaction does not bring this one, so the counter
    // tells applied transactions from refused ones.
    if (ev == Talon::TALON_EVENT_TXN_END) m_engine.UpdateVar("demoTxnEnds", Talon::COid(0), std::to_string(++m_ends));
  }
  void RecordRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) override { row.MarkRecorded(); }
  void ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine& e) override {
    row.MarkExecuted();
    e.UpdateVar("demoRowsMade", Talon::COid(0), std::to_string(++m_rows));
  }
  // Reads mode and rate together from the image, so a transaction changing only one of them is
  // judged against the other's present value. Mode 2 with rate 60 is refused, mode 2 with rate 50
  // passes, and mode 1 with rate 60 passes.
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) override {
    Talon::CParam changes;
    Talon::CParam req(Talon::PARAM_LIST);
    req.AddParam("demoMode.0");
    req.AddParam("demoRate.0");
    Talon::CRet r = image.GetVars(Talon::DB_AUTH_USER, req, changes);
    // Null means that the transaction touches neither variable, so there is nothing to judge.
    if (changes.IsNull()) return Talon::CRet(true);
    if (r.Val()["demoMode"][".0"].ToInt32() == 2 && r.Val()["demoRate"][".0"].ToInt32() > 50) {
      return Talon::CRet("Rate above 50 needs mode 1", false);
    }
    return Talon::CRet(true);
  }

 private:
  Talon::CServerDataEngine& m_engine;
  // The counters start at 0 like the defaults of the status variables they feed, and begin again
  // with each new Handler.
  int m_ops = 0;
  int m_ends = 0;
  int m_rows = 0;
};

}  // namespace Demo
