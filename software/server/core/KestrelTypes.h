// Enumerations shared by the control objects.
#pragma once

#include <cstdint>

// Input source ids of the input-source list and the selection variables; 2 and 6 to 10
// are the software inputs that feed the internal stream.
enum InputId_e {
  INPUT_ID_INVALID = 0,
  INPUT_ID_ASI = 1,
  INPUT_ID_MPEGIP = 2,
  INPUT_ID_8VSB = 3,
  INPUT_ID_HDMI = 4,
  INPUT_ID_SDI = 5,
  INPUT_ID_SRT = 6,
  INPUT_ID_HLS = 7,
  INPUT_ID_ZIXI = 8,
  INPUT_ID_RTMP = 9,
  INPUT_ID_ZLTP = 10,
  INPUT_ID_NONE = 11,
};

// Output types; any other value is refused with "invalid output id".
enum OutputId_e { OUTPUT_ID_MPEGIP = 1, OUTPUT_ID_SRT = 2, OUTPUT_ID_ZIXI = 3 };

enum Enable_e { ENABLE_ENABLED = 1, ENABLE_DISABLED = 2 };

// 2 is up; anything else is down.
enum LinkStatus_e { LINK_STATUS_UP = 2, LINK_STATUS_DOWN = 1 };

// The network adapter a stream uses, from 1: 1 eth0 "Network 1", 2 eth1 "Network 2".
enum Network_e { NETWORK_1 = 1, NETWORK_2 = 2 };

// An FPGA network port, from 0; any other value is refused with "invalid nic".
enum IpConnector_e { IP_CONNECTOR_ETH0 = 0, IP_CONNECTOR_ETH1 = 1, IP_CONNECTOR_INTERNAL = 2 };

// Id of a subsystem of the unit (the instance of its "Subsystem" group).
enum Subsystem_e : uint32_t { SUBSYSTEM_NONE = 0 };

// State of a subsystem; the first value is the state of a new group.
enum SubsystemState_e { SUBSYSTEM_STATE_UNKNOWN = 0 };
