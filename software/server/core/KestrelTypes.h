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

// The side on air: 1 primary, 2 backup.
enum InputActive_e : int { INPUT_ACTIVE_PRIMARY = 1, INPUT_ACTIVE_BACKUP = 2 };

// Alarm status of the receivers: 1 normal, 2 alarm.
enum Status_e : int { STATUS_NORMAL = 1, STATUS_ALARM = 2 };

// Presence of packets or of the selected service: 1 present, 2 absent.
enum Presence_e : int { PACKETS_PRESENT = 1, PACKETS_ABSENT = 2, PRESENCE_PRESENT = 1, PRESENCE_ABSENT = 2 };

// The vocabulary of the MPEG-over-IP receivers.
enum IpStreamMode_e : int { IP_STREAM_MODE_MULTICAST = 1, IP_STREAM_MODE_UNICAST = 2 };
enum IgmpFilterMode_e : int { IGMP_FILTER_EXCLUDE = 1, IGMP_FILTER_INCLUDE = 2 };
enum IgmpVersion_e : int { IGMP_VERSION_NOT_FOUND = 0, IGMP_VERSION_1 = 1, IGMP_VERSION_2 = 2, IGMP_VERSION_3 = 3 };
enum IpEncapsulation_e : int { IP_ENCAPSULATION_NONE = 0, IP_ENCAPSULATION_UDP = 1, IP_ENCAPSULATION_RTP = 2 };
