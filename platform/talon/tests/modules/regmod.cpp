// Test module loaded with dlopen: registers a validator and two message builders into the
// process-wide registries of libtalon.
#include <string>

#include "talon/COpS.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"

namespace {

class ModuleV : public Talon::CValidator {
 public:
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&, const Talon::CDataEngine&) const override {
    if (op.Value().ToString() == "no") return Talon::CRet("refused by module", false);
    return Talon::CRet(true);
  }
};

class ModuleBuilder : public Talon::CTalonFunctor {
 public:
  Talon::CRet Execute(const Talon::CParam& p, Talon::CDataEngine&) override {
    Talon::CRet r;
    r.Val() = "module:" + p["newVal"].ToString();
    return r;
  }
};

Talon::CConcreteValidatorCreator<ModuleV> s_shared("test.shared");
Talon::CTalonFunctorCreator<ModuleBuilder> s_sharedKey("test.sharedKey");
Talon::CTalonFunctorCreator<ModuleBuilder> s_moduleKey("test.moduleKey");

}  // namespace
