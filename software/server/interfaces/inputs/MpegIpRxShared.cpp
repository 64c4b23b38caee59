// What both MPEG-over-IP receivers share (see MpegIpRxShared.h).
#include "MpegIpRxShared.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "sysenv/SysPath.h"
#include "talon/COpS.h"
#include "talon/CRowS.h"
#include "talon/CServerDataEngine.h"

namespace MpegIpRx {

namespace {
const char* const kIgmpList = "MpegIpRxIgmp";
const char* const kIgmpFile = "/proc/net/igmp";

// Works on a copy, so the receiver's own instance stays as it is: ".2" gives ".2.1.4". Declaring,
// inserting and removing all use this one function and therefore address the same list.
Talon::COid ListInstance(const ReceiverVars& vars) {
  Talon::COid list = vars.Instance();
  list += ".1.4";
  return list;
}
}  // namespace

bool CreateFirstStartGroup(const ReceiverVars& vars, Talon::ITalonHandler* handler, log4cpp::Category& log) {
  const std::string own = vars.Instance().OidStr();
  Talon::CParam nic;
  // A failed read returns false just as a stored adapter does, so existing settings are not
  // replaced by defaults because the data engine gave no answer.
  if (!vars.GetValues(ReceiverVars::Request({"mpegiprxNic" + own}), nic) || !nic["mpegiprxNic"][own].IsNull())
    return false;
  Talon::CParam init(Talon::PARAM_OBJECT);
  init["mpegiprxEncapsulation"] = "0";
  init["mpegiprxTsPacketsPerIpPacket"] = "0";
  init["mpegiprxRtpStatus"] = "2";
  init["mpegiprxIgmpVersion"] = "0";
  Talon::CParam indexes;
  // When this read fails or no row has index 0, the group is still created, only without an
  // mpegiprxNic value.
  if (vars.GetValues(ReceiverVars::Request({"networkadapterIndex.%"}), indexes)) {
    const Talon::CParam& rows = indexes["networkadapterIndex"];
    for (size_t i = 0; i < rows.Length(); ++i) {
      if (rows[i].ToUInt32(1) != 0) continue;
      init["mpegiprxNic"] = rows.GetKey(i);  // the last such row wins
      log.debug("Found the default NIC %s", rows.GetKey(i).c_str());
    }
  }
  vars.Engine().CreateGroup("MpegIpRx", vars.Instance(), handler, init, Talon::CParam(), Talon::CParam());
  return true;
}

void DeclareIgmpList(const ReceiverVars& vars, Talon::ITalonHandler* handler) {
  const Talon::COid list = ListInstance(vars);
  Talon::CServerDataEngine& engine = vars.Engine();
  // The list is created before the three handlers are registered, because each registration refers
  // to it by the same name and instance.
  engine.CreateList(kIgmpList, list, handler, handler, Talon::CParam(), Talon::CParam());
  engine.RegRecordRowHandler(kIgmpList, list, handler);
  engine.RegRowCreateHandler(kIgmpList, list, handler);
  engine.RegRowDestroyHandler(kIgmpList, list, handler);
}

// Overwrites what an earlier run left in these labels, so old counts are not taken for those of
// the present run.
void PublishInitialStatus(const ReceiverVars& vars) {
  for (const char* label : {"mpegiprxRtpDuplicateCount", "mpegiprxRtpLostCount", "mpegiprxRtpOutOfOrderCount",
                            "mpegiprxRtpDiscontinuityCount"})
    vars.Publish(label, "0");
  vars.Publish("mpegiprxRtpStatus", "1");
  vars.Publish("mpegiprxEncapsulation", "0");
  vars.Publish("mpegiprxLastCounterReset", vars.ReadText("datetimeNow", Talon::COid(0)));
}

void SubscribeOwn(const ReceiverVars& vars, Talon::IManagedEventSink* sink, log4cpp::Category& log) {
  Talon::CServerDataEngine& engine = vars.Engine();
  const std::string own = vars.Instance().OidStr();
  // These two subscriptions come before the adapter look-up, so they stand even when that look-up
  // fails and the function returns early.
  engine.SubscribeVar("inputsrcState", sink, own);
  engine.SubscribeVar("mpegiprxNic", sink, own);

  const std::string current = vars.Read("mpegiprxNic");
  Talon::CParam indexes;
  if (!vars.GetValues(ReceiverVars::Request({"networkadapterIndex.%"}), indexes)) return;
  const Talon::CParam& rows = indexes["networkadapterIndex"];
  for (size_t i = 0; i < rows.Length(); ++i) {
    const std::string instance = rows.GetKey(i);
    // The index values are not used, only the row keys: the adapter is subscribed when its key
    // equals mpegiprxNic exactly. An empty setting, or one that names no row, gets no address or
    // link events, and the choice reflects the setting at the time of the call.
    if (instance != current) continue;
    engine.SubscribeVar("networkadapterIpAddress", sink, instance);
    engine.SubscribeVar("networkconnectorLinkStatus", sink, instance);
    log.debug("register nic address %s", instance.c_str());
  }
}

bool RecordRowCreate(const ReceiverVars& vars, Talon::CRowS& row) {
  const int status = row.RowStatusOp().Value().ToInt32(0);
  // Any other status leaves the table alone and the row unmarked.
  if (status != Talon::ROW_STATUS_CREATE_AND_GO && status != Talon::ROW_STATUS_CREATE_AND_WAIT) return false;
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["mpegipigmpRowStatus"] = std::to_string(status);
  vars.Engine().InsertRow(kIgmpList, ListInstance(vars), row.Inst(), values, Talon::CParam(), Talon::CParam());
  row.MarkRecorded();
  return true;
}

void RecordRowDestroy(const ReceiverVars& vars, Talon::COpS& op) {
  vars.Engine().RemoveRow(kIgmpList, ListInstance(vars), op.Inst(), false);
  op.MarkRecorded();
}

// Takes out one entry per call, so equal addresses added twice need two removals: from A, B, A the
// removal of A leaves B, A.
bool RemoveFirst(std::vector<XP::CIpAddress>& list, const XP::CIpAddress& address) {
  auto it = std::find(list.begin(), list.end(), address);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

IgmpVersion_e ReadIgmpVersion(const std::string& nic, log4cpp::Category& log) {
  // The whole table (bounded) is read, and the device field must equal the name: an
  // adapter listed late, or after a longer name that begins with it, is still found.
  const std::string path = SysEnv::Path(kIgmpFile);
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    log.error("Unable to open file %s at %s:%d", kIgmpFile, __FILE__, __LINE__);
    return IGMP_VERSION_NOT_FOUND;
  }
  // The text is read straight into a string of the full limit and cut to the bytes received
  // further down. A short read is the normal case, since the table is usually far smaller; only
  // ferror tells a real failure.
  std::string text(kIgmpFileLimit, '\0');
  size_t size = std::fread(&text[0], 1, text.size(), file);
  // Must be asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    log.error("Read of %s failed at %s:%d", kIgmpFile, __FILE__, __LINE__);
    return IGMP_VERSION_NOT_FOUND;
  }
  text.resize(size);

  // Device lines: index, device name, ":", group count, querier version ("V3").
  std::istringstream lines(text);
  std::string line;
  bool found = false;
  std::string version;
  while (std::getline(lines, line)) {
    // Device lines begin with their index, while the heading begins with a letter and the group
    // lines below each device are indented, so the first character is enough to tell them apart.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::istringstream fields(line);
    std::string index, device;
    // From "2 eth0 : 1 V3" this takes "2" and "eth0", leaving ":", "1" and "V3" for the loop
    // below.
    fields >> index >> device;
    if (!device.empty() && device.back() == ':') device.pop_back();  // "eth0:" when the name is long
    if (device != nic) continue;
    found = true;
    std::string field;
    // The first field starting with V is taken, which passes over the colon and the group count
    // without relying on their positions. Extraction with >> never yields an empty field, so
    // field[0] exists.
    while (fields >> field) {
      if (field[0] == 'V') {
        version = field;
        break;
      }
    }
    // The search ends at the matching device even if it showed no version; that case is then
    // logged as a missing version, not as a missing adapter.
    break;
  }
  if (!found) {
    log.error("Failed to find interface in %s", nic.c_str());
    return IGMP_VERSION_NOT_FOUND;
  }
  if (version.empty()) {
    log.error("Failed to find version in %s", kIgmpFile);
    return IGMP_VERSION_NOT_FOUND;
  }
  // Only the character after the V decides, so "V3" gives '3'. A lone "V" gives the null
  // character, which falls to the default branch and is logged as '?'.
  const char c = version.size() > 1 ? version[1] : '\0';
  switch (c) {
    case '1':
      return IGMP_VERSION_1;
    case '2':
      return IGMP_VERSION_2;
    case '3':
      return IGMP_VERSION_3;
    default:
      log.error("Invalid IGMP version (%c) found", c ? c : '?');
      return IGMP_VERSION_NOT_FOUND;
  }
}

}  // namespace MpegIpRx
