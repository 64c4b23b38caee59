// The service selector's selections: by name, by number, by locked PIDs and by auto seek,
// the codec types and services of locked PIDs, and the program-change probe. Each reads the
// status lists of the table parser, publishes the serviceselection variables and sends the
// items to the A/V subsystem in the order of its steps.
#include "ServiceSelector.h"

#include "CMutexLock.h"
#include "link/LinkItems.h"
#include "talon/CServerDataEngine.h"

namespace {

const char* const kChangedLine = "The input source has changed, so need to update service automatically!";

}  // namespace

// ---------------------------------------------------------------- by name and by number

void ServiceSelector::UpdateServiceName(const std::string& name) { SelectService(true, name, 0); }

void ServiceSelector::UpdateServiceNum(const unsigned& number) { SelectService(false, std::string(), number); }

// Finds the service, publishes its name, number and PCR, then lets SelectStream set video and
// audio. Each stream that is not found is reset on its own, so a service with video only keeps its
// video and gets audio 0. The mutex is held throughout, as in UpdateServicePidLock, so the two
// cannot mix their steps.
void ServiceSelector::SelectService(bool byName, const std::string& name, unsigned number) {
  XP::CMutexLock lock(m_mutex);
  bool found = false;
  Talon::COid service;
  // Two services of one name: the one the PAT lists first.
  uint64_t first = UINT64_MAX;
  for (const Row_t& row : ReadRows(byName ? "siserviceName" : "siserviceNum", m_Instance)) {
    // Only rows keyed by instance and program are services; the second digit is read as the
    // program number below.
    if (row.inst.DigitCount() != 2) continue;
    // An empty name matches nothing; otherwise the request would pick the first service whose name
    // is still blank.
    const bool match = byName ? (!name.empty() && row.value.ToString() == name) : row.value.ToUInt32(0) == number;
    if (!match) continue;
    const uint64_t order = OrderKey(Read("siservicePatIndex", row.inst), row.inst.GetDigitL(1));
    if (order < first) {
      first = order;
      service = row.inst;
      found = true;
    }
  }
  bool video = false, audio = false;
  if (found) {
    const uint32_t program = service.GetDigitL(1);
    m_serviceNumber = program;
    // A search by name already holds the text. A search by number has to read it from the row that
    // was found.
    const std::string serviceName = byName ? name : ReadText("siserviceName", service);
    Publish("serviceselectionServiceName", serviceName);
    Publish("serviceselectionServiceNum", std::to_string(program));
    SendItemText(AV_OP_SERVICESELECTION_SERVICE_NAME, serviceName);
    SendItem16(AV_OP_SERVICESELECTION_SERVICE_NUM, program);

    const Talon::CParam pcr = Read("pmtinfoPcrPid", service);
    m_pcrPid = pcr.ToUInt32(0);
    Publish("serviceselectionPcr", pcr.ToString());
    SendItem16(AV_OP_SERVICESELECTION_PCR, pcr.ToUInt32(0));

    video = SelectStream(true, service, program);
    audio = SelectStream(false, service, program);
  }
  // Also taken when no service was found, since both flags are then still false.
  if (!video) {
    m_Log.debug(byName ? "can't find the video service name" : "can't find the video service number");
    m_videoPid = 0;
    Publish("serviceselectionVideo", "0");
    SendItem16(AV_OP_SERVICESELECTION_VIDEO, 0);
    Publish("serviceselectionVideoCodecType", "0");
    SendItem8(AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE, 0);
  }
  if (!audio) {
    m_Log.debug(byName ? "can't find the audio service name" : "can't find the audio service number");
    m_audioPid = 0;
    Publish("serviceselectionAudio1", "0");
    SendItem16(AV_OP_SERVICESELECTION_AUDIO1, 0);
    Publish("serviceselectionAudioCodecType", "0");
    SendItem8(AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE, 0);
  }
  // Overrides the name and number published above when the service exists but has neither stream.
  // GetSelectedServiceIndex looks for exactly this pair, "N/A" and "0", to tell that a selection
  // found nothing.
  if (!video && !audio) {
    m_serviceNumber = 0;
    Publish("serviceselectionServiceName", "N/A");
    Publish("serviceselectionServiceNum", "0");
    SendItemText(AV_OP_SERVICESELECTION_SERVICE_NAME, "N/A");
    SendItem16(AV_OP_SERVICESELECTION_SERVICE_NUM, 0);
  }
}

// Publishes and sends the PID and codec type of one stream of the service, and returns false
// without touching anything when there is none, which leaves the reset to SelectService.
bool ServiceSelector::SelectStream(bool video, const Talon::COid& service, unsigned program) {
  const char* srvNum = video ? "sivideoSrvNum" : "siaudioSrvNum";
  // The first stream of the PMT (the rows come in text order: 257 before 99).
  const Row_t* first = nullptr;
  uint64_t firstOrder = UINT64_MAX;
  // The rows are held in a named variable because the pointer to the best row refers into it and
  // is used after the loop.
  const Rows_t rows = ReadRows(srvNum, service);
  for (const Row_t& row : rows) {
    if (row.inst.GetDigitL(1) != program) continue;
    // With PID 257 at PMT index 0 and PID 99 at index 1, the keys are 257 and 4294967395, so 257
    // is chosen although its number is higher.
    const uint64_t order = OrderKey(Read("pmtentryPmtIndex", row.inst), row.inst.GetDigitL(2));
    if (order < firstOrder) {
      firstOrder = order;
      first = &row;
    }
  }
  if (first) {
    const Row_t& row = *first;
    const Talon::CParam pid = Read(video ? "sivideoPid" : "siaudioPid", row.inst);
    (video ? m_videoPid : m_audioPid) = pid.ToUInt32(0);
    Publish(video ? "serviceselectionVideo" : "serviceselectionAudio1", pid.ToString());
    SendItem16(video ? 244 : 245, pid.ToUInt32(0));
    const Talon::CParam type = Read(video ? "sivideoType" : "siaudioType", row.inst);
    Publish(video ? "serviceselectionVideoCodecType" : "serviceselectionAudioCodecType", type.ToString());
    SendItem8(video ? 241 : 242, type.ToUInt32(0));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- codec types of locked PIDs

void ServiceSelector::UpdateServiceVideoCodecType(Talon::CParam type) { UpdateServiceCodecType(true, type); }

void ServiceSelector::UpdateServiceAudioCodecType(Talon::CParam type) { UpdateServiceCodecType(false, type); }

// A type other than 0 is an explicit setting and is passed on as given. Type 0 asks for the type
// the stream tables list for the locked PID, so the tables are searched for it.
void ServiceSelector::UpdateServiceCodecType(bool video, const Talon::CParam& type) {
  const char* published = video ? "serviceselectionVideoCodecType" : "serviceselectionAudioCodecType";
  const unsigned item = video ? 241 : 242;
  const uint32_t given = type.ToUInt32(0);
  if (given != 0) {
    Publish(published, type.ToString());
    SendItem8(item, given);
    return;
  }
  for (const Row_t& row : ReadRows(video ? "sivideoPid" : "siaudioPid", m_Instance)) {
    // Read inside the loop, so with no stream rows nothing is published and the previous codec
    // type stays. The same holds when no row carries the locked PID. A lock PID of 0 resets the
    // type to 0 at the first row.
    const uint32_t locked =
        video ? ReadNum("pidlockVideoPid", m_Instance) : ReadNum("audiopidlockPid", Talon::COid(1, 1));
    if (locked == 0) {
      Publish(published, "0");
      SendItem8(item, 0);
      return;
    }
    if (row.value.ToUInt32(0) == locked) {
      const Talon::CParam signalled = Read(video ? "sivideoType" : "siaudioType", row.inst);
      Publish(published, signalled.ToString());
      SendItem8(item, signalled.ToUInt32(0));
      return;
    }
  }
}

void ServiceSelector::UpdateVideoServiceNameAndNumber(unsigned) { UpdateServiceNameAndNumberOfPid(true); }

void ServiceSelector::UpdateAudioServiceNameAndNumber(unsigned) { UpdateServiceNameAndNumberOfPid(false); }

// The PID compared is the lock setting read back; the caller's argument carries the same.
void ServiceSelector::UpdateServiceNameAndNumberOfPid(bool video) {
  // The first row carrying the locked PID supplies the codec type, and the second digit of its key
  // the program. Without such a row the published name, number and type all stay as they were.
  for (const Row_t& row : ReadRows(video ? "sivideoPid" : "siaudioPid", m_Instance)) {
    const uint32_t locked =
        video ? ReadNum("pidlockVideoPid", m_Instance) : ReadNum("audiopidlockPid", Talon::COid(1, 1));
    if (row.value.ToUInt32(0) != locked) continue;
    const Talon::CParam type = Read(video ? "sivideoType" : "siaudioType", row.inst);
    Publish(video ? "serviceselectionVideoCodecType" : "serviceselectionAudioCodecType", type.ToString());
    SendItem8(video ? 241 : 242, type.ToUInt32(0));
    const uint32_t program = row.inst.GetDigitL(1);
    m_serviceNumber = program;
    const std::string name = ReadText("siserviceName", Program(program));
    Publish("serviceselectionServiceName", name);
    Publish("serviceselectionServiceNum", std::to_string(program));
    SendItemText(AV_OP_SERVICESELECTION_SERVICE_NAME, name);
    SendItem16(AV_OP_SERVICESELECTION_SERVICE_NUM, program);
    return;
  }
}

// ---------------------------------------------------------------- PID lock and auto seek

void ServiceSelector::UpdateServicePidLock() {
  // Takes over the lock settings in the order audio, video, PCR, and only then looks for the
  // service, because the search compares PIDs with the members set here.
  XP::CMutexLock lock(m_mutex);
  const Talon::COid audioInst(1, 1);
  const Talon::CParam audio = Read("audiopidlockPid", audioInst);
  m_audioPid = audio.ToUInt32(0);
  Publish("serviceselectionAudio1", std::to_string(m_audioPid.load()));
  SendItem16(AV_OP_SERVICESELECTION_AUDIO1, m_audioPid);
  // Must follow the PID item above only in the order of sending. The type lookup itself reads the
  // locked PID again from the settings, not from m_audioPid.
  UpdateServiceAudioCodecType(Read("audiopidlockType", audioInst));

  m_videoPid = ReadNum("pidlockVideoPid", m_Instance);
  Publish("serviceselectionVideo", std::to_string(m_videoPid.load()));
  SendItem16(AV_OP_SERVICESELECTION_VIDEO, m_videoPid);
  UpdateServiceVideoCodecType(Read("pidlockVideoType", m_Instance));

  m_pcrPid = ReadNum("pidlockPcrPid", m_Instance);
  Publish("serviceselectionPcr", std::to_string(m_pcrPid.load()));
  SendItem16(AV_OP_SERVICESELECTION_PCR, m_pcrPid);

  std::string name;
  uint32_t number = 0;
  // The first row that carries either PID names the service. If the audio PID is in row 1.1.258
  // and the video PID in row 1.2.257, and the rows come in that order, program 1 is reported, the
  // one with the audio.
  for (const Row_t& row : ReadRows("pmtentryEsType", m_Instance)) {
    const uint32_t pid = row.inst.GetDigitL(2);
    const char* found = pid == m_videoPid ? "find video serviceNumber, indexKey %s"
                        : pid == m_audioPid ? "find audio serviceNumber, indexKey %s"
                                            : nullptr;
    if (!found) continue;
    m_Log.debug(found, row.inst.OidStr().c_str());
    const Talon::COid program(row.inst.OidSubStrL(2));
    m_Log.debug("find programIdInst %s", program.OidStr().c_str());
    name = ReadText("siserviceName", program);
    number = ReadNum("siserviceNum", program);
    break;
  }
  // When neither PID is in the program map, the service becomes an empty name and number 0, not
  // the "N/A" that SelectService publishes.
  m_serviceNumber = number;
  Publish("serviceselectionServiceName", name);
  Publish("serviceselectionServiceNum", std::to_string(number));
  SendItemText(AV_OP_SERVICESELECTION_SERVICE_NAME, name);
  SendItem16(AV_OP_SERVICESELECTION_SERVICE_NUM, number);
}

// Returns 0 both for an empty PAT and for one that holds the network entry alone, so callers can
// take 0 as no program.
uint32_t ServiceSelector::FirstPatProgram() const {
  // The network entry (program 0), which most broadcast PATs list first, has no service.
  for (uint16_t program : m_TableParser.GetPatPrograms())
    if (program != 0) return program;
  return 0;
}

// Puts the table index in the upper 32 bits and the number in the lower, so the number decides
// only between equal indexes. Program 300 at index 1 sorts before program 5 at index 2, and a row
// without an index gets the largest upper half.
uint64_t ServiceSelector::OrderKey(const Talon::CParam& index, uint32_t number) {
  // Rows without their table's index come after those with one, by number.
  const uint64_t position = index.IsEmpty() ? 0xFFFFFFFFull : index.ToUInt32(0);
  return position << 32 | number;
}

void ServiceSelector::UpdateServiceAutoSeek() {
  // The first program in PAT order; 0 (nothing) until its PMT has made it a service.
  const uint32_t program = FirstPatProgram();
  // The number is read back from the service table rather than passed straight on, so a program
  // the PAT lists but the service table does not have yet is not selected by its PAT number.
  UpdateServiceNum(program ? ReadNum("siserviceNum", Program(program)) : 0);
}

// ---------------------------------------------------------------- the program-change probe

int ServiceSelector::FindServiceIndex(bool byName, const std::string& name, uint32_t number) {
  // The result is the program number from the row's key, not a position in the list, and -1 when
  // nothing matches.
  for (const Row_t& row : ReadRows(byName ? "siserviceName" : "siserviceNum", m_Instance)) {
    if (row.inst.DigitCount() != 2) continue;
    if (byName ? row.value.ToString() == name : row.value.ToUInt32(0) == number)
      return static_cast<int>(row.inst.GetDigitL(1));
  }
  return -1;
}

// Gives the program that ServiceIsChange should compare with the published selection, or -1 when
// there is nothing to compare. Service lock looks up a name or number, PID lock looks for a
// changed codec type, and auto seek takes the first PAT program.
int ServiceSelector::GetSelectedServiceIndex(ServiceSelectionMode_e mode) {
  switch (mode) {
    case SERVICE_SELECTION_SERVICE_LOCK: {
      const bool byName = ReadNum("servicelockLockMode", m_Instance) == 1;
      // A selection that found nothing follows the lock setting, so that the locked service
      // is taken up in the period in which it appears.
      if (ReadText("serviceselectionServiceName", m_Instance) == "N/A" &&
          ReadText("serviceselectionServiceNum", m_Instance) == "0") {
        if (byName) {
          // FindServiceIndex has no check for an empty name and would match a service whose name
          // is blank, so an empty lock name is turned into -1 here.
          const std::string locked = ReadText("servicelockServiceName", m_Instance);
          return locked.empty() ? -1 : FindServiceIndex(true, locked, 0);
        }
        return FindServiceIndex(false, std::string(), ReadNum("servicelockServiceNum", m_Instance));
      }
      // Once a service has been selected, the published selection is looked up instead of the lock
      // setting.
      if (byName) return FindServiceIndex(true, ReadText("serviceselectionServiceName", m_Instance), 0);
      return FindServiceIndex(false, std::string(), ReadNum("serviceselectionServiceNum", m_Instance));
    }
    case SERVICE_SELECTION_PID_LOCK: {
      int index = -1;
      bool audioFound = false, videoFound = false, audioDiffers = false, videoDiffers = false;
      // Compares the published PIDs and types with the stream tables. For each of audio and video
      // only the first row with the selected PID counts.
      const uint32_t audioPid = ReadNum("serviceselectionAudio1", m_Instance);
      const uint32_t audioType = ReadNum("serviceselectionAudioCodecType", m_Instance);
      for (const Row_t& row : ReadRows("siaudioPid", m_Instance)) {
        if (row.value.ToUInt32(0) != audioPid) continue;
        audioFound = true;
        audioDiffers = ReadNum("siaudioType", row.inst) != audioType;
        index = static_cast<int>(row.inst.GetDigitL(1));
        break;
      }
      const uint32_t videoPid = ReadNum("serviceselectionVideo", m_Instance);
      const uint32_t videoType = ReadNum("serviceselectionVideoCodecType", m_Instance);
      for (const Row_t& row : ReadRows("sivideoPid", m_Instance)) {
        if (row.value.ToUInt32(0) != videoPid) continue;
        videoFound = true;
        videoDiffers = ReadNum("sivideoType", row.inst) != videoType;
        // Replaces the index the audio row gave, so when both streams are found the program of the
        // video is the one returned.
        index = static_cast<int>(row.inst.GetDigitL(1));
        break;
      }
      // Codec types are followed only where the lock leaves the type at 0. If audio was selected
      // as type 3, its row now says 4 and audiopidlockType is 0, the index is returned. With
      // explicit types for the streams found, the result is -1 whatever the tables say.
      const bool automatic = (audioFound && ReadNum("audiopidlockType", Talon::COid(1, 1)) == 0) ||
                             (videoFound && ReadNum("pidlockVideoType", m_Instance) == 0);
      return automatic && (audioDiffers || videoDiffers) ? index : -1;
    }
    case SERVICE_SELECTION_AUTO_SEEK:
      // Without a program this is 0, not -1, so ServiceIsChange still runs. If program 0 has no
      // rows, a registered selection value that is still set counts as a change, and the seek that
      // follows then selects nothing.
      return static_cast<int>(FirstPatProgram());
    default:
      return -1;
  }
}

// Each map entry pairs a table column, the key, with the selection variable it is compared with,
// the value. The first difference ends the search with true. An empty map and index -1 both mean
// no change.
bool ServiceSelector::ServiceIsChange(int index) {
  if (m_serviceInfoMap.empty()) {
    m_Log.error("Service info maps is empty, please register the related service infos for Auto Seek mode!");
    return false;
  }
  if (index == -1) {
    m_Log.warn(
        "SelectedServiceIndex is -1, indicate that the input source has changed completely, so need to update "
        "service manually!");
    return false;
  }
  const std::string program = Program(static_cast<uint32_t>(index)).OidStr();
  for (const auto& pair : m_serviceInfoMap) {
    const std::string& k = pair.first;
    const std::string& s = pair.second;
    // The program's own row and the rows below it, not those of programs whose number only
    // begins with the same digits (1 against 10).
    Rows_t rows;
    for (Row_t& row : ReadRowsLike(k, program)) {
      const std::string inst = row.inst.OidStr();
      // For program 1.1 this keeps 1.1 and 1.1.257. It drops 1.10 and 1.10.300, which have a 0
      // where the dot is required.
      if (inst == program || inst.compare(0, program.size() + 1, program + ".") == 0) rows.push_back(row);
    }
    // The program has no such row any more, or not yet. That is a change only if the selection
    // still holds a name or a number other than 0; an empty selection already agrees with it.
    if (rows.empty()) {
      const bool set = k == "siserviceName" ? !ReadText(s, m_Instance).empty() : ReadNum(s, m_Instance) != 0;
      if (set) return true;
      continue;
    }
    if (k == "siserviceName") {
      const std::string name = rows.front().value.ToString();
      // A blank name in the table is not taken as a change, so the selected name stays until the
      // table supplies another one.
      if (!name.empty() && name != ReadText(s, m_Instance)) return true;
    } else if (k == "siaudioPid" || k == "siaudioType") {
      // A service may carry several audio streams, so one agreeing row is enough. With 258
      // selected, rows 257 and 258 agree. With 0 selected no row can agree, so audio that appears
      // later is noticed as a change.
      const uint32_t selected = ReadNum(s, m_Instance);
      bool agrees = false;
      for (const Row_t& row : rows) {
        const uint32_t v = row.value.ToUInt32(0);
        if (v == selected && v != 0) agrees = true;
      }
      if (!agrees) return true;
    } else {
      // Other columns are judged by their first row alone, and 0 there is passed over like a blank
      // name.
      const uint32_t v = rows.front().value.ToUInt32(0);
      if (v != 0 && v != ReadNum(s, m_Instance)) return true;
    }
  }
  return false;
}

// Compares first and acts only on a difference, so a stable input causes no new publishing or
// sending. After a new selection, UpdateTableSelection runs last, when the members and variables
// already hold the new service.
void ServiceSelector::AutoProbeProgramChange() {
  m_Log.debug("%s()%d: %s", "AutoProbeProgramChange", 1733, "probe");
  const uint32_t mode = ReadNum("serviceselectionMode", m_Instance);
  const int index = GetSelectedServiceIndex(static_cast<ServiceSelectionMode_e>(mode));
  const bool changed = ServiceIsChange(index);
  switch (mode) {
    case SERVICE_SELECTION_AUTO_SEEK:
      if (!changed) return;
      UpdateServiceAutoSeek();
      break;
    case SERVICE_SELECTION_PID_LOCK:
      if (!changed) return;
      UpdateServicePidLock();
      break;
    case SERVICE_SELECTION_SERVICE_LOCK:
      if (!changed) return;
      // Selects again from the lock setting, not from the published service, so a locked service
      // that had vanished is found again when it returns.
      if (ReadNum("servicelockLockMode", m_Instance) != 1)
        UpdateServiceNum(ReadNum("servicelockServiceNum", m_Instance));
      else
        UpdateServiceName(ReadText("servicelockServiceName", m_Instance));
      break;
    default:
      m_Log.debug("This is not a valid service mode!");
      return;
  }
  UpdateTableSelection();
  m_Log.debug(kChangedLine);
}
