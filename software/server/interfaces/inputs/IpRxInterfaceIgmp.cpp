// The FPGA MPEG-over-IP receiver's IGMP side: the membership that the controller's kernel
// holds for the FPGA's port (a datagram socket never bound nor read, RFC 3678 calls), its
// source filter and the rows of MpegIpRxIgmp that form it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "IpRxInterface.h"
#include "MpegIp.h"
#include "MpegIpRxShared.h"
#include "talon/COpS.h"
#include "talon/CRowS.h"
#include "vireo/NetAdapter.h"

namespace {

// Builds the IPv4 socket address that the group requests and the source filter hand to the kernel.
// It serves for single senders too, since SetIgmpFilterList passes each source address through it.
sockaddr_in GroupAddress(const XP::CIpAddress& group) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  // Membership belongs to an address and an interface, not to a port, so the port stays 0.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(group.GetIpInt());
  return address;
}

}  // namespace

bool IpRxInterface::CreateSocket() {
  m_Log.debug("%s()", "CreateSocket");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // The membership lives as long as this descriptor. SOCK_CLOEXEC keeps it from programs started
  // by exec, where an inherited copy would hold the group after DestroySocket.
  m_IgmpSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_IgmpSocket < 0) {
    m_Log.error("Socket creation failed!");
    m_IgmpSocket = -1;
    return false;
  }
  return true;
}

void IpRxInterface::DestroySocket() {
  m_Log.debug("%s()", "DestroySocket");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Descriptor 0 is valid, hence >= 0; -1 stands for no socket, which makes a second call
  // harmless. Closing the last descriptor also makes the kernel drop its memberships.
  if (m_IgmpSocket >= 0) ::close(m_IgmpSocket);
  m_IgmpSocket = -1;
}

// Joins or leaves the applied group on the applied adapter, as option says. Returns 0, or -1 with
// errno set, which both callers turn into their log text.
int IpRxInterface::SendIgmpRequest(int option) {
  m_Log.debug("%s()", "SendIgmpRequest");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // The index of the adapter through the layer's own mapping: a name it does not know is
  // index 0, which joins nothing (the kernel would otherwise pick the host's interface).
  const unsigned int index = Vireo::NetAdapter::GetIndex(m_StreamInfo.applied.nicName);
  if (index == 0) {
    // No system call has failed here, so errno is set by hand; otherwise the caller would log a
    // stale reason.
    errno = ENODEV;
    return -1;
  }
  group_req request;
  std::memset(&request, 0, sizeof(request));
  request.gr_interface = index;
  const sockaddr_in group = GroupAddress(m_StreamInfo.applied.destinationIp);
  std::memcpy(&request.gr_group, &group, sizeof(group));
  return ::setsockopt(m_IgmpSocket, IPPROTO_IP, option, &request, sizeof(request));
}

void IpRxInterface::SendIgmpJoin() {
  m_Log.debug("%s()", "SendIgmpJoin");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_StreamInfo.applied.destinationIp.IsMulticast()) return;
  // The join has to precede the filter: the kernel accepts a source filter only for a group the
  // socket has already joined on that interface.
  if (SendIgmpRequest(MCAST_JOIN_GROUP) != 0) {
    m_Log.error("Failed to join group: %s", std::strerror(errno));
    return;
  }
  m_StreamInfo.applied.groupJoined = true;
  SetIgmpFilterList();
}

void IpRxInterface::SendIgmpLeave() {
  m_Log.debug("%s()", "SendIgmpLeave");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_StreamInfo.applied.destinationIp.IsMulticast()) return;
  if (SendIgmpRequest(MCAST_LEAVE_GROUP) != 0) {
    m_Log.error("Failed to leave group: %s", std::strerror(errno));
    return;
  }
  // Reached only after the kernel accepted the leave; on failure the flag stays true, because the
  // membership is still held.
  m_StreamInfo.applied.groupJoined = false;
}

// Replaces the kernel's whole source list for the group with m_IgmpSources, rather than adding or
// removing single senders.
void IpRxInterface::SetIgmpFilterList() {
  m_Log.debug("%s()", "SetIgmpFilterList");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  const RxStreamSettings_t& applied = m_StreamInfo.applied;
  const sockaddr_in group = GroupAddress(applied.destinationIp);
  std::vector<sockaddr_storage> sources(m_IgmpSources.size());
  for (size_t i = 0; i < m_IgmpSources.size(); ++i) {
    std::memset(&sources[i], 0, sizeof(sources[i]));
    const sockaddr_in source = GroupAddress(m_IgmpSources[i]);
    std::memcpy(&sources[i], &source, sizeof(source));
  }
  // The setting counts one above the kernel's constants: 1 becomes 0, MCAST_EXCLUDE, and 2 becomes
  // 1, MCAST_INCLUDE.
  const uint32_t mode = static_cast<uint32_t>(applied.igmpFilterMode) - 1;
  const int result = ::setsourcefilter(m_IgmpSocket, Vireo::NetAdapter::GetIndex(applied.nicName),
                                       reinterpret_cast<const sockaddr*>(&group), sizeof(group), mode,
                                       static_cast<uint32_t>(sources.size()), sources.data());
  if (result < 0) {
    m_Log.error("setsourcefilter failed: %s", std::strerror(errno));
    // The FPGA does not filter sources: holding the join's own filter (every source) would
    // mix every sender of the group into one stream. Leave; the next programming retries.
    SendIgmpLeave();
    return;
  }
  // Including no source at all amounts to leaving the group, and the kernel drops the membership
  // itself. Clearing the flag keeps SendUnsolicitedIgmpReport from leaving a second time.
  if (sources.empty() && applied.igmpFilterMode == IGMP_FILTER_INCLUDE) m_StreamInfo.applied.groupJoined = false;
}

void IpRxInterface::SendUnsolicitedIgmpReport() {
  m_Log.debug("%s()", "SendUnsolicitedIgmpReport");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_StreamInfo.applied.rxState == ENABLE_DISABLED ||
      m_StreamInfo.applied.streamMode != IP_STREAM_MODE_MULTICAST)
    return;
  // Joining a group already held is an error and sends no report, so the membership is dropped
  // first and the new join makes the kernel announce it again.
  if (m_StreamInfo.applied.groupJoined) SendIgmpLeave();
  SendIgmpJoin();
}

XP::CIpAddress IpRxInterface::InstToIp(const Talon::COid& instance) { return MpegIp::InstToIp(instance); }

void IpRxInterface::InitRow(const std::string& label, const Talon::COid&, const Talon::COid& rowInstance,
                            Talon::CParam&) {
  m_Log.debug("%s %s %s", "InitRow", label.c_str(), rowInstance.OidStr().c_str());
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Only collects the source; unlike ExecuteRowCreate it neither sets m_Dirty nor calls UpdateRx.
  m_IgmpSources.push_back(InstToIp(rowInstance));
}

void IpRxInterface::RecordRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) {
  MpegIpRx::RecordRowCreate(m_Vars, row);
}

void IpRxInterface::ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_IgmpSources.push_back(InstToIp(row.Inst()));
    row.MarkExecuted();
    m_Dirty = true;
  }
  // Called after the block has released its lock, with the new source and m_Dirty already in place
  // for it to find.
  UpdateRx();
}

void IpRxInterface::RecordRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  MpegIpRx::RecordRowDestroy(m_Vars, op);
}

void IpRxInterface::ExecuteRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The row's address is encoded in its instance, so the destroy operation alone is enough to
    // find the source.
    MpegIpRx::RemoveFirst(m_IgmpSources, InstToIp(op.Inst()));
    op.MarkExecuted();
    m_Dirty = true;
  }
  UpdateRx();
}
