// Enumerations shared by the control objects (the board layer's are included).
#pragma once

#include <cstdint>

// InputId_e, Enable_e, IpConnector_e and EthType_e are the board layer's.
#include "HwTypes.h"

// Output types; any other value is refused with "invalid output id".
enum OutputId_e : int { OUTPUT_ID_MPEGIP = 1, OUTPUT_ID_SRT = 2, OUTPUT_ID_ZIXI = 3 };

// 2 is up; anything else is down.
enum LinkStatus_e : int { LINK_STATUS_UP = 2, LINK_STATUS_DOWN = 1 };

// The network adapter a stream uses, from 1: 1 eth0 "Network 1", 2 eth1 "Network 2".
enum Network_e : int { NETWORK_1 = 1, NETWORK_2 = 2 };

// Id of a subsystem of the unit (the instance of its "Subsystem" group).
enum Subsystem_e : uint32_t { SUBSYSTEM_NONE = 0 };

// State of a subsystem; the first value is the state of a new group.
enum SubsystemState_e : int { SUBSYSTEM_STATE_UNKNOWN = 0 };
