// TalonEvent_e: framework events delivered to handlers registered with
// CServerDataEngine::RegTalonEventHandler (CTalonServer::RegTalonEventHandler forwards).
#pragma once

namespace Talon {

enum TalonEvent_e {
  TALON_EVENT_NONE = 0,
  TALON_EVENT_TXN_END = 7,         // a client transaction has been applied
};

}  // namespace Talon
