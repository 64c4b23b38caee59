// CValidator default message, CRegexV, and the two process-wide registries (validators
// by name, functor creators by key). The registries live here, in libtalon, so every
// module loaded into the process shares them.
#include "talon/CValidator.h"

#include <pcre.h>

#include "talon/COpS.h"
#include "talon/CRegexV.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CValidatorCreator.h"

namespace Talon {

void CValidator::PopulateDefaultErrorMessage(CRet& ret, const CParam&) const {
  if (ret.Msg().empty()) ret.Msg("Invalid value.");
}

bool CRegexV::Matches(const std::string& pattern, const std::string& text) {
  const char* err = nullptr;
  int errOffset = 0;
  pcre* re = pcre_compile(pattern.c_str(), PCRE_DOLLAR_ENDONLY, &err, &errOffset, nullptr);
  if (!re) return false;
  int ovector[30];
  int rc = pcre_exec(re, nullptr, text.data(), static_cast<int>(text.size()), 0, 0, ovector, 30);
  pcre_free(re);
  return rc >= 0;
}

CRet CRegexV::ValidateOp(COpS& op, CTxnS&, const CParam& params, const CDataEngine&) const {
  const CParam& pattern = params["talon_regex"];
  if (!pattern.IsString() || pattern.ToString().empty()) return CRet(false);
  // A pattern with a NUL would be cut short by PCRE; refuse it rather than match less.
  if (pattern.ToString().find('\0') != std::string::npos) return CRet(false);
  return CRet(Matches(pattern.ToString(), op.Value().ToString()));
}

ValidatorMap_t& GetValidatorMap() {
  static ValidatorMap_t map;
  return map;
}

CValidator* CreateValidator(const std::string& name) {
  auto& map = GetValidatorMap();
  auto it = map.find(name);
  return it == map.end() || !it->second ? nullptr : it->second->Create();
}

CTalonFunctorFactory::Map_t& CTalonFunctorFactory::GetFunctorCreatorMap() {
  static Map_t map;
  return map;
}

CTalonFunctor* CTalonFunctorFactory::Create(const std::string& key) {
  auto& map = GetFunctorCreatorMap();
  auto it = map.find(key);
  return it == map.end() || !it->second ? nullptr : it->second->Create();
}

namespace {
CConcreteValidatorCreator<CRegexV> s_regexV("talon.regex");
}  // namespace

}  // namespace Talon
