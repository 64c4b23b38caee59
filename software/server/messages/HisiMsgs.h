// Messages of the A/V SoC's start-up and upgrade.
#pragma once

#include "MsgBuilder.h"

// Defines four builders for two-state conditions, each from a pair of fixed texts. The normal
// state's text comes first and the raised state's second, so swapping a pair would invert its
// message.
KESTREL_TWO_STATE_MSG_BUILDER(HisiStartupFailedCondMsgBuilder, "Subsystem Startup is ok", "Subsystem Startup Failed");
KESTREL_TWO_STATE_MSG_BUILDER(HisiNetworkConnectFailedCondMsgBuilder, "Subsystem Network status is normal",
                              "Subsystem Network status is abnormal");
KESTREL_TWO_STATE_MSG_BUILDER(HisiUpgradeFailedCondMsgBuilder, "Subsystem Upgrade is ok", "Subsystem Upgrade Failed");
KESTREL_TWO_STATE_MSG_BUILDER(HisiUpgradingCondMsgBuilder, "Subsystem is not upgrading", "Subsystem is upgrading");
