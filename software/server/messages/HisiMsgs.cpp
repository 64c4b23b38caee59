// Registrations of HisiMsgs.h.
#include "HisiMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Ties four condition names to their message builders through objects constructed during static
// initialisation. Each is independent of the others, and the texts themselves are in the header's
// macros.
Talon::CTalonFunctorCreator<HisiStartupFailedCondMsgBuilder> hisiStartupFailedCond(
    "kestrel.logmsg.hisiStartupFailedCond");
Talon::CTalonFunctorCreator<HisiNetworkConnectFailedCondMsgBuilder> hisiNetworkConnectFailedCond(
    "kestrel.logmsg.hisiNetworkConnectFailedCond");
Talon::CTalonFunctorCreator<HisiUpgradeFailedCondMsgBuilder> hisiUpgradeFailedCond(
    "kestrel.logmsg.hisiUpgradeFailedCond");
Talon::CTalonFunctorCreator<HisiUpgradingCondMsgBuilder> hisiUpgradingCond("kestrel.logmsg.hisiUpgradingCond");

}  // namespace
