// The instance of a network adapter's row, found by its name through a framework client
// (the runs that configure an input or an output on eth0).
#pragma once

#include <string>

#include "talon/CTalonClient.h"

namespace Launcher {

// Empty when no row has that name.
inline std::string AdapterInstance(Talon::CTalonClient& client, const std::string& user, const std::string& name) {
  Talon::CParam filter(Talon::PARAM_LIST);
  filter.AddParam(Talon::CParam("networkadapterName.%", false));
  Talon::CRet names = client.ReadVars(user, filter);
  std::string instance;
  const Talon::CParam& rows = names.Val()["networkadapterName"];
  for (size_t i = 0; i < rows.Length(); ++i)
    if (rows[i].ToString() == name) instance = rows.GetKey(i);
  return instance;
}

}  // namespace Launcher
