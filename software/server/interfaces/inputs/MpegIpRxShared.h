// What both MPEG-over-IP receivers (the software MpegIpReceive and the FPGA's IpRxInterface)
// declare and keep alike at the instance ".2": the first-start group MpegIpRx, the initial
// status, their subscriptions, the IGMP source list MpegIpRxIgmp with its two-phase row
// bookkeeping, and the adapter's IGMP version from the kernel's table.
// Stateless; callers hold their own locks (none is needed here).
#pragma once

#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "KestrelTypes.h"
#include "ReceiverKit.h"
#include "talon/COid.h"

namespace Talon {
class CRowS;
class COpS;
class ITalonHandler;
class IManagedEventSink;
}  // namespace Talon

namespace MpegIpRx {

constexpr size_t kIgmpFileLimit = 64 * 1024;

// The group MpegIpRx with its first-start values, only when mpegiprxNic was never set; its
// adapter is the NetworkAdapter row whose networkadapterIndex is 0 (the last of several).
// True when the group was created.
bool CreateFirstStartGroup(const ReceiverVars& vars, Talon::ITalonHandler* handler, log4cpp::Category& log);
// The list MpegIpRxIgmp at the instance extended by ".1.4", the handler as its row handler.
void DeclareIgmpList(const ReceiverVars& vars, Talon::ITalonHandler* handler);
// The counters, RTP status and encapsulation at their start, and the counter-reset stamp.
void PublishInitialStatus(const ReceiverVars& vars);
// inputsrcState and mpegiprxNic of the instance, then the address and link of that adapter.
void SubscribeOwn(const ReceiverVars& vars, Talon::IManagedEventSink* sink, log4cpp::Category& log);

// Record phase of a row creation: statuses 4 and 5 insert the row; false for any other.
bool RecordRowCreate(const ReceiverVars& vars, Talon::CRowS& row);
// Record phase of a row removal.
void RecordRowDestroy(const ReceiverVars& vars, Talon::COpS& op);
// Removes the first entry equal to address; false when there is none.
bool RemoveFirst(std::vector<XP::CIpAddress>& list, const XP::CIpAddress& address);

// The adapter's IGMP querier version from "/proc/net/igmp" under the path root: the whole
// table read up to kIgmpFileLimit, the device field equal to the name; 0 on every failure
// (logged).
IgmpVersion_e ReadIgmpVersion(const std::string& nic, log4cpp::Category& log);

}  // namespace MpegIpRx
