// The software-update service (see CImageUpdate.h).
#include "talon/CImageUpdate.h"

#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/SystemConfigKeys.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

// Reads the product id from the system configuration file and publishes it in the data engine as
// updateProductId, the variable that the header in CLogActions shows.
CImageUpdate::CImageUpdate(CServerDataEngine& engine) : m_engine(engine) {
  using V = CServiceModel::Var_t;
  // The group is declared first because CreateGroup below refers to it by name.
  CServiceModel::DeclareGroupOnce(
      "Update", false, false,
      {V{"updateProductId", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR}});
  CParam config;
  config.DeserializeFile(ResolvePath(SYSTEM_CONFIG_FILE));
  m_productId = config[UNIT_HEADER][PRODUCT_ID].ToString();
  CParam init(PARAM_OBJECT);
  init["updateProductId"] = m_productId;
  m_engine.CreateGroup("Update", COid(0), nullptr, init, CParam(), CParam());
}

}  // namespace Talon
