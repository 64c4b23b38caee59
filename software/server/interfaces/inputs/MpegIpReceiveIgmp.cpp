// The MPEG-over-IP receiver's IGMP side: the source filter list (rows of MpegIpRxIgmp),
// the filter mode, the IGMP report and the adapter's IGMP version from the kernel's table.
#include "MpegIp.h"
#include "MpegIpReceive.h"
#include "MpegIpRxShared.h"
#include "talon/CRowS.h"
#include "talon/CServerDataEngine.h"

// Keeps the receiver's source filter in m_Config in step with the rows of the data engine's list.
// A row change comes in two phases: the record phase passes to MpegIpRx, which alters the stored
// table, and the execute phase edits igmpFilterList under m_Lock, sets m_DirtyFlag and calls
// UpdateInput after the lock's block has ended. The plain setters set the flag but leave the call
// to UpdateInput to others.
Vireo::IpPayloadReceive::IgmpFilterMode_e MpegIpReceive::Translate(IgmpFilterMode_e mode) {
  // The socket input counts 0 exclude, 1 include.
  return mode == IGMP_FILTER_INCLUDE ? Vireo::IpPayloadReceive::IgmpFilterInclude
                                     : Vireo::IpPayloadReceive::IgmpFilterExclude;
}

void MpegIpReceive::SetIgmpFilterMode(IgmpFilterMode_e mode) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.igmpFilterMode = Translate(mode);
  m_DirtyFlag = true;
}

void MpegIpReceive::SendIgmpReport() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // A report makes sense only for a joined group, so in any other stream mode the request is
  // dropped without a log line.
  if (m_StreamMode == IP_STREAM_MODE_MULTICAST) m_Socket->SendIgmpJoin();
}

void MpegIpReceive::AddIgmpFilterIp(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.igmpFilterList.push_back(address);
  m_DirtyFlag = true;
}

void MpegIpReceive::RemoveIgmpFilterIp(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // An address that is not in the list leaves the flag as it was, so a removal without effect
  // marks no change of configuration.
  if (MpegIpRx::RemoveFirst(m_Config.igmpFilterList, address)) m_DirtyFlag = true;
}

XP::CIpAddress MpegIpReceive::InstToIp(const Talon::COid& instance) { return MpegIp::InstToIp(instance); }

void MpegIpReceive::InitRow(const std::string&, const Talon::COid&, const Talon::COid& rowInstance, Talon::CParam&) {
  const XP::CIpAddress address = InstToIp(rowInstance);
  if (address == XP::CIpAddress()) {
    // 0.0.0.0 is what an instance that names no address gives; it filters nothing.
    m_Log.error("MpegIpReceive::%s() row %s names no source address; left out of the filter", "InitRow",
                rowInstance.OidStr().c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Only the list grows here: unlike ExecuteRowCreate, this neither sets m_DirtyFlag nor calls
  // UpdateInput.
  m_Config.igmpFilterList.push_back(address);
}

void MpegIpReceive::RecordRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) {
  MpegIpRx::RecordRowCreate(m_Vars, row);
}

void MpegIpReceive::ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) {
  const XP::CIpAddress address = InstToIp(row.Inst());
  if (address == XP::CIpAddress())
    m_Log.error("MpegIpReceive::%s() row %s names no source address; left out of the filter", "ExecuteRowCreate",
                row.Inst().OidStr().c_str());
  // Marked even when the row names no address: the row stays recorded in the table and merely adds
  // nothing to the filter.
  row.MarkExecuted();
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (address != XP::CIpAddress()) m_Config.igmpFilterList.push_back(address);
    m_DirtyFlag = true;
  }
  UpdateInput(false);
}

void MpegIpReceive::RecordRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  MpegIpRx::RecordRowDestroy(m_Vars, op);
}

void MpegIpReceive::ExecuteRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  const XP::CIpAddress address = InstToIp(op.Inst());
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The result is ignored on purpose of completing the removal: a row that was left out of the
    // filter has no entry here, yet its operation must still be marked executed.
    MpegIpRx::RemoveFirst(m_Config.igmpFilterList, address);
    op.MarkExecuted();
    m_DirtyFlag = true;
  }
  UpdateInput(false);
}

IgmpVersion_e MpegIpReceive::GetNicIgmpVer(std::string nic) const { return MpegIpRx::ReadIgmpVersion(nic, m_Log); }
