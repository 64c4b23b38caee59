/*
 * Finds an adapter's rows by reading the whole networkadapterName column from the engine and
 * keeping the instance keys whose value equals the wanted name exactly.
 */
#include "InternalNet.h"

#include "talon/CServerDataEngine.h"

namespace InternalNet {

std::vector<std::string> FindAdapters(Talon::CServerDataEngine& engine, const std::string& name) {
  std::vector<std::string> found;
  Talon::CRet ret = engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterName.%"));
  // A failed query returns the same empty list as a name without a match, so callers cannot tell
  // the two apart.
  if (!ret.Success()) return found;
  const Talon::CParam& names = ret.Val()["networkadapterName"];
  for (size_t i = 0; i < names.Length(); ++i) {
    const std::string instance = names.GetKey(i);
    if (names[instance].ToString("") == name) found.push_back(instance);
  }
  return found;
}

}  // namespace InternalNet
