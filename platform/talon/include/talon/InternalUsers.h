// The framework's internal users: the unit's own programs ("talon.server", "talon.uigate",
// "talon.fp"). They act with full rights, so no web user may carry one of these names:
// the engine refuses them as user names, and every path that makes or accepts a web user
// outside a transaction (a TACACS+ login) must refuse them too.
// Thread-safe (no state).
#pragma once

#include <string>

namespace Talon {

// True when user names one of the internal users.
bool IsInternalUser(const std::string& user);

}  // namespace Talon
