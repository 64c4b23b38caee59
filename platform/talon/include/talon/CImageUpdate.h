// CImageUpdate: the software-update service. Thin: it publishes the unit's product id as
// updateProductId (group "Update" at ".0"), read from the system configuration
// ("Unit" / "ProductID"); it installs no image.
// Threads: none of its own.
#pragma once

#include <string>

namespace Talon {

class CServerDataEngine;

class CImageUpdate {
 public:
  explicit CImageUpdate(CServerDataEngine& engine);
  const std::string& GetProductId() const { return m_productId; }

 private:
  CServerDataEngine& m_engine;
  std::string m_productId;
};

}  // namespace Talon
