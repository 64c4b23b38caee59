// NetworkServiceAdapterV: op-dependency validator that keeps web access reachable: at
// least one of HTTP and HTTPS on, with at least one adapter row on for an enabled one.
// Registered by the server when it names the network adapters. Stateless.
#pragma once

#include <string>

#include "talon/ITalonHandler.h"

namespace Talon {
class CDataEngine;
}

class NetworkServiceAdapterV : public Talon::ITalonHandler {
 public:
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;

  Talon::CRet CheckForUiAccess(const Talon::CDBImage& image) const;
  Talon::CRet ValidateNetworkAdapterHideForStreamState(Talon::CDBImage& image) const;
  Talon::CRet CheckWhetherNetworkAdapterIsUsedForStream(const Talon::CDBImage& image, const std::string& adapter) const;
  Talon::CRet CheckNetworkAdapterHideForStreamState(const Talon::CDataEngine& engine, const std::string& adapter) const;

  // Append the specs of the adapters' stream users (not called by the server).
  static void LoadHlxModules(Talon::CParam& request);
  static void LoadQfmModules(Talon::CParam& request);
};
