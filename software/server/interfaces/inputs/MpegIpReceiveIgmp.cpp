// The MPEG-over-IP receiver's IGMP side: the source filter list (rows of MpegIpRxIgmp),
// the filter mode, the IGMP report and the adapter's IGMP version from the kernel's table.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "MpegIp.h"
#include "MpegIpReceive.h"
#include "sysenv/SysPath.h"
#include "talon/CRowS.h"
#include "talon/CServerDataEngine.h"

namespace {
const char* const kIgmpList = "MpegIpRxIgmp";
const char* const kIgmpFile = "/proc/net/igmp";
}  // namespace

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
  if (m_StreamMode == IP_STREAM_MODE_MULTICAST) m_Socket->SendIgmpJoin();
}

void MpegIpReceive::AddIgmpFilterIp(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.igmpFilterList.push_back(address);
  m_DirtyFlag = true;
}

void MpegIpReceive::RemoveIgmpFilterIp(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  auto& list = m_Config.igmpFilterList;
  auto it = std::find(list.begin(), list.end(), address);
  if (it == list.end()) return;
  list.erase(it);
  m_DirtyFlag = true;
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
  m_Config.igmpFilterList.push_back(address);
}

void MpegIpReceive::RecordRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine& engine) {
  const int status = row.RowStatusOp().Value().ToInt32(0);
  if (status != Talon::ROW_STATUS_CREATE_AND_GO && status != Talon::ROW_STATUS_CREATE_AND_WAIT) return;
  Talon::COid listInstance = m_Vars.Instance();
  listInstance += ".1.4";
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["mpegipigmpRowStatus"] = std::to_string(status);
  engine.InsertRow(kIgmpList, listInstance, row.Inst(), values, Talon::CParam(), Talon::CParam());
  row.MarkRecorded();
}

void MpegIpReceive::ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) {
  const XP::CIpAddress address = InstToIp(row.Inst());
  if (address == XP::CIpAddress())
    m_Log.error("MpegIpReceive::%s() row %s names no source address; left out of the filter", "ExecuteRowCreate",
                row.Inst().OidStr().c_str());
  row.MarkExecuted();
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (address != XP::CIpAddress()) m_Config.igmpFilterList.push_back(address);
    m_DirtyFlag = true;
  }
  UpdateInput(false);
}

void MpegIpReceive::RecordRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine& engine) {
  Talon::COid listInstance = m_Vars.Instance();
  listInstance += ".1.4";
  engine.RemoveRow(kIgmpList, listInstance, op.Inst(), false);
  op.MarkRecorded();
}

void MpegIpReceive::ExecuteRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  const XP::CIpAddress address = InstToIp(op.Inst());
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    auto& list = m_Config.igmpFilterList;
    auto it = std::find(list.begin(), list.end(), address);
    if (it != list.end()) list.erase(it);
    op.MarkExecuted();
    m_DirtyFlag = true;
  }
  UpdateInput(false);
}

IgmpVersion_e MpegIpReceive::GetNicIgmpVer(std::string nic) const {
  // The whole table (bounded) is read, and the device field must equal the name: an
  // adapter listed late, or after a longer name that begins with it, is still found.
  const std::string path = SysEnv::Path(kIgmpFile);
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    m_Log.error("Unable to open file %s at %s:%d", kIgmpFile, __FILE__, __LINE__);
    return IGMP_VERSION_NOT_FOUND;
  }
  std::string text(IGMP_FILE_LIMIT, '\0');
  size_t size = std::fread(&text[0], 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    m_Log.error("Read of %s failed at %s:%d", kIgmpFile, __FILE__, __LINE__);
    return IGMP_VERSION_NOT_FOUND;
  }
  text.resize(size);

  // Device lines: index, device name, ":", group count, querier version ("V3").
  std::istringstream lines(text);
  std::string line;
  bool found = false;
  std::string version;
  while (std::getline(lines, line)) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::istringstream fields(line);
    std::string index, device, colon, count;
    fields >> index >> device;
    if (!device.empty() && device.back() == ':') device.pop_back();  // "eth0:" when the name is long
    if (device != nic) continue;
    found = true;
    std::string field;
    while (fields >> field) {
      if (field[0] == 'V') {
        version = field;
        break;
      }
    }
    break;
  }
  if (!found) {
    m_Log.error("Failed to find interface in %s", nic.c_str());
    return IGMP_VERSION_NOT_FOUND;
  }
  if (version.empty()) {
    m_Log.error("Failed to find version in %s", kIgmpFile);
    return IGMP_VERSION_NOT_FOUND;
  }
  const char c = version.size() > 1 ? version[1] : '\0';
  switch (c) {
    case '1':
      return IGMP_VERSION_1;
    case '2':
      return IGMP_VERSION_2;
    case '3':
      return IGMP_VERSION_3;
    default:
      m_Log.error("Invalid IGMP version (%c) found", c ? c : '?');
      return IGMP_VERSION_NOT_FOUND;
  }
}
