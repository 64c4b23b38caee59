// The internal users of the framework (see InternalUsers.h).
#include "talon/InternalUsers.h"

namespace Talon {

bool IsInternalUser(const std::string& user) {
  return user == "talon.server" || user == "talon.uigate" || user == "talon.fp";
}

}  // namespace Talon
