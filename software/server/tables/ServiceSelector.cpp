// The service selector's frame: construction and destruction, the change handler, the
// section-list relay, the table selection and the data-engine and link helpers.
#include "ServiceSelector.h"

#include "CMutexLock.h"
#include "HisiAvInterface.h"
#include "link/LinkItems.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

namespace {

// Makes the functor for a table handler. SetupDG and UnsubscribeTableAccess each build their own,
// so removal depends on the same method and object giving an equal functor.
template <void (ServiceSelector::*M)(const Vireo::SectionList&)>
ServiceSelector::SectionListReceiver_t Bind(ServiceSelector* selector) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(selector);
}

// Adds the receiver under the key, creating the entry.
template <class Map, class Key>
void AddReceiver(Map& map, const Key& key, const ServiceSelector::SectionListReceiver_t& receiver) {
  map[key] += receiver;
}

// Removes the receiver under the key; an entry left empty goes.
template <class Map, class Key>
void RemoveReceiver(Map& map, const Key& key, const ServiceSelector::SectionListReceiver_t& receiver) {
  // Uses find and not the index operator, so removing an unknown receiver does not create an
  // entry.
  typename Map::iterator it = map.find(key);
  if (it == map.end()) return;
  it->second -= receiver;
  // Erasing through the iterator is the last step, since it is invalid afterwards.
  if (it->second.GetSize() == 0) map.erase(it);
}

// Leading decimal digits of a text, 0 when there are none (wraps as unsigned 32-bit).
uint32_t LeadingNumber(const std::string& text) {
  // "12abc" gives 12; "abc", "-5" and an empty text give 0. 4294967296 wraps to 0, so a caller
  // cannot tell such input from a real 0.
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10u + static_cast<uint32_t>(c - '0');
  }
  return n;
}

}  // namespace

// Delegates with default seams, so the whole start-up sequence exists once, in the constructor
// below.
ServiceSelector::ServiceSelector(const Talon::COid& instance, Talon::CServerDataEngine& engine,
                                 XP::CSchedule& schedule, unsigned int audioServiceCount, IMemAdapter& memory,
                                 XP::CSharedPtr<HisiAvInterface> avInterface)
    : ServiceSelector(instance, engine, schedule, audioServiceCount, memory, avInterface, Seams_t()) {}

// Brings the selector up in a fixed order: subscriptions, cached PIDs, first table selection, FPGA
// mode, and only then the bitrate thread and the probe, which run beside the constructor from that
// point. The demultiplexer and the table parser are taken from m_Container, so that member has to
// be declared ahead of them.
ServiceSelector::ServiceSelector(const Talon::COid& instance, Talon::CServerDataEngine& engine,
                                 XP::CSchedule& schedule, unsigned int audioServiceCount, IMemAdapter& memory,
                                 XP::CSharedPtr<HisiAvInterface> avInterface, const Seams_t& seams)
    : OpExecuterBase(),
      Talon::IManagedEventSink(),
      m_Instance(instance),
      m_Engine(engine),
      m_Schedule(schedule),
      m_Container(schedule,
                  XP::INTERNAL::GetFunctorFactory(&ServiceSelector::ProcessTsPacket)
                      .Bind<&ServiceSelector::ProcessTsPacket>(this),
                  true, true, true),
      m_Demultiplexer(m_Container.GetDemultiplexer()),
      m_TableParser(instance, engine, m_Container.GetPsiAccess(), m_Container.GetSiAccess()),
      m_selectedPcrPid(0),
      m_selectedVideoPid(0),
      m_scte35Pid(0),
      m_selectedVideoType(VIDEO_CODEC_NONE),
      m_AudioServiceCount(audioServiceCount),
      m_pcrPid(0),
      m_videoPid(0),
      m_audioPid(0),
      m_audio2Pid(0),
      m_InputFpga(memory),
      m_avInterface(avInterface),
      m_mutex("ServiceSelector"),
      m_Sleep(seams.sleep),
      m_BitrateThread(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::ProgramBitrateDynamicAdjust)
                          .Bind<&ServiceSelector::ProgramBitrateDynamicAdjust>(this),
                      "ProgramBitrateDynamicAdjust", XP::CThread::GetPriority()),
      m_ProbeEvent(),
      m_tableSelectionPending(false),
      m_TableSelectionEvent(),
      m_tableSelectionSettleMs(seams.tableSelectionSettleMs),
      m_serviceNumber(0),
      m_smoothingBitrate(kStartSmoothingBitrate),
      m_inputOutputBypass(seams.inputOutputBypass),
      m_bitrateChanged(false),
      m_Log(log4cpp::Category::getInstance("kestrel.input.ts.serviceselector" + instance.OidStr())) {
  // One zeroed record per audio index, so that the per-audio routines have what they update.
  for (unsigned int i = 0; i < m_AudioServiceCount; ++i)
    m_AudioServices.push_back(XP::CSharedPtr<AudioService_t>(new AudioService_t{0, AUDIO_CODEC_NONE}));
  // Has to come before the first table selection below, which already drives the FPGA.
  if (seams.fpgaPause) m_InputFpga.SetSleep(seams.fpgaPause);
  m_Log.debug("%s()%d:", "ServiceSelector", 52);
  // Subscribing comes before UpdateVars reads the values, so a change made in between is still
  // reported.
  SetupDG();
  UpdateVars();
  RegisterServiceInfo();
  UpdateTableSelection();
  if (m_inputOutputBypass) {
    m_InputFpga.SetInputOutputBypass();
  } else {
    // The bitrate is written before smoothing is switched on, so smoothing starts with a defined
    // rate.
    m_InputFpga.SetSmoothingBitrate(m_smoothingBitrate.load());
    m_InputFpga.EnableInputOutputSmoothing();
  }
  m_serviceNumber = ReadNum("serviceselectionServiceNum", m_Instance);
  // The thread runs a member function on this object, so it starts only after the service number
  // has been read and the FPGA mode is set.
  m_BitrateThread.Run();
  // The probe recurs every probePeriodMs until the destructor cancels it.
  m_ProbeEvent = m_Schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::AutoProbeProgramChange)
                                         .Bind<&ServiceSelector::AutoProbeProgramChange>(this),
                                     seams.probePeriodMs, true);
}

// Takes the sources of calls away one after another: engine variables, table callbacks, the
// bitrate thread, a pending table selection and the probe. Only when the body has ended are the
// members destroyed, so whatever can still call in has to be stopped here.
ServiceSelector::~ServiceSelector() {
  m_Log.debug("%s()%d:", "~ServiceSelector", 80);
  for (const auto& r : ChangeRegistrations()) m_Engine.UnsubscribeVar(r.first, this, r.second.OidStr());
  // A change being delivered on another thread ends before anything goes.
  m_Engine.UnsubscribeAllAndWait(this);
  // Comes while m_Container and m_TableParser are still alive, as both are asked to drop their
  // receivers.
  UnsubscribeTableAccess();
  m_BitrateThread.Cancel();
  {
    // RequestTableSelection replaces this event under the same lock, so the one cancelled is the
    // current one. The wait happens with the lock held: ApplyRequestedTableSelection does not take
    // it and can finish, and it would deadlock here if it ever did.
    std::lock_guard<std::mutex> lock(m_tableSelectionLock);
    m_TableSelectionEvent.CancelAndWait();
  }
  // A cancel alone only keeps the schedule from starting the probe again; a probe running on
  // the schedule's thread is waited for, since it uses every member.
  m_ProbeEvent.CancelAndWait();
}

// The one list of watched variables, used by SetupDG to subscribe and by the destructor to
// unsubscribe, so the two cannot drift apart. A label added here also needs a branch in
// HandleEvent to have an effect.
std::vector<std::pair<std::string, Talon::COid>> ServiceSelector::ChangeRegistrations() const {
  std::vector<std::pair<std::string, Talon::COid>> r;
  // The software MPEG-over-IP receiver keeps its adapter setting at instance 2, where its
  // group is; a registration at 0 would never see a change.
  for (const char* label : {"inputPrimarySrc", "inputBackupSrc", "inputInputActive", "inputActiveSrc"})
    r.emplace_back(label, Talon::COid(0));
  // Registered apart from the loop above because of its instance.
  r.emplace_back("mpegiprxNic", Talon::COid(2));
  for (const char* label : {"serviceselectionMode", "servicelockLockMode", "servicelockServiceName",
                            "servicelockServiceNum", "pidlockPcrPid", "pidlockVideoPid", "pidlockVideoType"})
    r.emplace_back(label, m_Instance);
  // The audio lock is watched at instance 1.1, the same one HandleEvent reads audiopidlockType
  // from.
  for (const char* label : {"audiopidlockPid", "audiopidlockType"}) r.emplace_back(label, Talon::COid(1, 1));
  return r;
}

// Hooks the selector up to the engine's variables, the PAT and MGT callbacks, the program map and
// the SI database. Each table subscription has its counterpart in UnsubscribeTableAccess.
void ServiceSelector::SetupDG() {
  m_Log.debug("%s()%d:", "SetupDG", 128);
  for (const auto& r : ChangeRegistrations()) m_Engine.SubscribeVar(r.first, this, r.second.OidStr());
  Vireo::PsiAccess& psi = m_Container.GetPsiAccess();
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                Bind<&ServiceSelector::HandleNewPat>(this), 0);
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                Bind<&ServiceSelector::HandleClearPat>(this), 0);
  Vireo::PsipAccess& psip = m_Container.GetPsipAccess();
  psip.Subscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_NEW,
                 Bind<&ServiceSelector::HandleNewMgt>(this));
  psip.Subscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_CLEARED,
                 Bind<&ServiceSelector::HandleClearMgt>(this));
  // Delivers the program map that the container gathers, separately from the PAT relay above.
  m_Container.SubscribeProgramMap(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::HandleProgramMap)
                                      .Bind<&ServiceSelector::HandleProgramMap>(this));
  m_TableParser.SubscribeSiDbUpdate(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::HandleSiDbUpdate)
                                        .Bind<&ServiceSelector::HandleSiDbUpdate>(this));
}

// Loads the PIDs last published, so the selector starts from the stored selection. A variable that
// is missing reads as 0.
void ServiceSelector::UpdateVars() {
  m_Log.debug("%s", "UpdateVars");
  m_audioPid = ReadNum("serviceselectionAudio1", m_Instance);
  m_audio2Pid = ReadNum("serviceselectionAudio2", m_Instance);
  m_pcrPid = ReadNum("serviceselectionPcr", m_Instance);
  m_videoPid = ReadNum("serviceselectionVideo", m_Instance);
}

// Pairs each label of the SI database with the selector's own label for the same fact, for
// instance sivideoPid with serviceselectionVideo. insert keeps an existing entry, so a second call
// would change nothing.
void ServiceSelector::RegisterServiceInfo() {
  m_serviceInfoMap.insert(std::make_pair("siserviceNum", "serviceselectionServiceNum"));
  m_serviceInfoMap.insert(std::make_pair("siserviceName", "serviceselectionServiceName"));
  m_serviceInfoMap.insert(std::make_pair("sivideoPid", "serviceselectionVideo"));
  m_serviceInfoMap.insert(std::make_pair("sivideoType", "serviceselectionVideoCodecType"));
  m_serviceInfoMap.insert(std::make_pair("siaudioPid", "serviceselectionAudio1"));
  m_serviceInfoMap.insert(std::make_pair("siaudioType", "serviceselectionAudioCodecType"));
}

// Undoes the table part of SetupDG, receiver by receiver and with the same arguments. The engine
// variables are not touched here; the destructor releases them from ChangeRegistrations.
void ServiceSelector::UnsubscribeTableAccess() {
  Vireo::PsiAccess& psi = m_Container.GetPsiAccess();
  psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                  Bind<&ServiceSelector::HandleNewPat>(this), 0);
  psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                  Bind<&ServiceSelector::HandleClearPat>(this), 0);
  Vireo::PsipAccess& psip = m_Container.GetPsipAccess();
  psip.Unsubscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_NEW,
                   Bind<&ServiceSelector::HandleNewMgt>(this));
  psip.Unsubscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_CLEARED,
                   Bind<&ServiceSelector::HandleClearMgt>(this));
  m_Container.UnsubscribeProgramMap(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::HandleProgramMap)
                                        .Bind<&ServiceSelector::HandleProgramMap>(this));
  m_TableParser.UnsubscribeSiDbUpdate(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::HandleSiDbUpdate)
                                          .Bind<&ServiceSelector::HandleSiDbUpdate>(this));
}

// Hands out the demultiplexer's own input, so packets from the caller go into the container
// without passing through a method of this class. The functor may be used only while this selector
// lives.
XP::CFunctor<void(const Vireo::TsPacket&)> ServiceSelector::GetSubscriber() {
  return XP::INTERNAL::GetFunctorFactory(&Vireo::Demultiplexer::PutTsPacket)
      .Bind<&Vireo::Demultiplexer::PutTsPacket>(m_Demultiplexer);
}

// The hook given to the container at construction; it returns each packet unchanged.
Vireo::TsPacket ServiceSelector::ProcessTsPacket(const Vireo::TsPacket& packet) { return packet; }

// Takes nothing from the cache. Settings act through HandleEvent, variable by variable.
void ServiceSelector::DoApplySettings(const VarCache&) { m_Log.debug("%s()%d: ", "DoApplySettings", 338); }

// Unpacks the operation and rebuilds the instance from its text form for HandleVars.
void ServiceSelector::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), Talon::COid(op.Inst().OidStr()), op.Value());
}

// Writes a trace and changes no state; a value that is not a number is logged as 0.
void ServiceSelector::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  m_Log.debug("%s() lable: %s inst %s value:%d", "HandleVars", label.c_str(), instance.OidStr().c_str(),
              value.ToUInt32(0));
}

// Reacts to one changed variable. The PID branches go through the same steps: remember the number,
// publish it under the serviceselection label, send it over the A/V link, refresh codec type and
// service name where there are any, then select the tables anew. The selection comes last because
// it has to see the values set before it.
void ServiceSelector::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                  const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  // The numeric branches use this number, while Publish gets the text as it came.
  const uint32_t n = LeadingNumber(newValue);
  const Talon::COid audio(1, 1);
  // Works from the stored lock settings and not from newValue, because it also runs when the mode
  // or the lock mode changed and the name or number did not.
  auto byLockMode = [&](bool byName) {
    if (byName)
      UpdateServiceName(ReadText("servicelockServiceName", m_Instance));
    else
      UpdateServiceNum(ReadNum("servicelockServiceNum", m_Instance));
  };
  if (label == "serviceselectionMode") {
    // Service lock goes on to the lock mode, where 1 means by name and everything else by number.
    // A mode that is neither service lock nor PID lock ends up in auto seek.
    if (n == SERVICE_SELECTION_SERVICE_LOCK)
      byLockMode(ReadNum("servicelockLockMode", m_Instance) == 1);
    else if (n == SERVICE_SELECTION_PID_LOCK)
      UpdateServicePidLock();
    else
      UpdateServiceAutoSeek();
    UpdateTableSelection();
  } else if (label == "servicelockLockMode") {
    byLockMode(n == 1);
    UpdateTableSelection();
  } else if (label == "servicelockServiceNum") {
    // The number counts only in lock mode 2. In another mode the change is left alone, table
    // selection included; byLockMode reads the stored number once the mode is switched.
    if (ReadNum("servicelockLockMode", m_Instance) != 2) return;
    UpdateServiceNum(n);
    UpdateTableSelection();
  } else if (label == "servicelockServiceName") {
    // The counterpart for the name, which counts only in lock mode 1.
    if (ReadNum("servicelockLockMode", m_Instance) != 1) return;
    UpdateServiceName(newValue);
    UpdateTableSelection();
  } else if (label == "pidlockPcrPid") {
    m_pcrPid = n;
    Publish("serviceselectionPcr", newValue);
    SendItem16(AV_OP_SERVICESELECTION_PCR, n);
    UpdateTableSelection();
  } else if (label == "pidlockVideoPid") {
    m_videoPid = n;
    Publish("serviceselectionVideo", newValue);
    SendItem16(AV_OP_SERVICESELECTION_VIDEO, n);
    // PID and type are separate variables and only the PID has changed, so the type is read back
    // from the engine to go with it.
    UpdateServiceVideoCodecType(Read("pidlockVideoType", m_Instance));
    UpdateVideoServiceNameAndNumber(n);
    UpdateTableSelection();
  } else if (label == "pidlockVideoType") {
    // Here the type itself is the new value, so it is used directly and the PID stays as it is.
    UpdateServiceVideoCodecType(Talon::CParam(newValue));
    UpdateTableSelection();
  } else if (label == "audiopidlockPid") {
    m_audioPid = n;
    Publish("serviceselectionAudio1", newValue);
    SendItem16(AV_OP_SERVICESELECTION_AUDIO1, n);
    // As for video, the stored type is read again to go with the new PID, here from instance 1.1.
    UpdateServiceAudioCodecType(Read("audiopidlockType", audio));
    UpdateAudioServiceNameAndNumber(n);
    UpdateTableSelection();
  } else if (label == "audiopidlockType") {
    UpdateServiceAudioCodecType(Talon::CParam(newValue));
    UpdateTableSelection();
  } else if (label == "inputPrimarySrc" || label == "inputInputActive" || label == "inputActiveSrc" ||
             label == "mpegiprxNic") {
    // Another source or adapter leaves the chosen service alone; only the input stage has to be
    // set up again.
    UpdateTableSelection();
  }
}

void ServiceSelector::HandleSiDbUpdate() {
  m_Log.debug("%s()", "HandleSiDbUpdate");
  // A table selection holds the FPGA for 400 ms and more; run here, on the extraction
  // thread, once per table of a large multiplex, it would starve the capture and let the
  // lists time out. The change only asks for one.
  RequestTableSelection();
}

// ---------------------------------------------------------------- table selection

void ServiceSelector::UpdateTableSelection() {
  // Sets the input stage at once, on the caller's thread. Table-driven changes go through
  // RequestTableSelection instead, which gathers a burst into one run.
  m_Log.debug("%s()", "UpdateTableSelection");
  XP::CMutexLock lock(m_mutex);
  // All channels are switched off first, so entries of the previous selection do not stay active
  // beside the new ones.
  DisableInputLutAllChannel();
  if (m_inputOutputBypass)
    m_InputFpga.SetInputOutputBypass();
  else
    UpdatetLutConfig(OUTPUT_SOURCE_SELECTED_SERVICE, 0);
  // Recorded under the same hold of the mutex as the set-up, so that ApplyRequestedTableSelection
  // compares with what was really applied.
  m_appliedTableSelection = TableSelectionImage();
}

void ServiceSelector::RequestTableSelection() {
  // exchange returns the old value, so of several callers at the same time exactly one sees false
  // and schedules the event. For ten tables arriving within the settle time there is one
  // selection.
  if (m_tableSelectionPending.exchange(true)) return;  // the burst's selection is already due
  std::lock_guard<std::mutex> lock(m_tableSelectionLock);
  // Assigned under the lock because the destructor cancels the same member from another thread.
  m_TableSelectionEvent =
      m_Schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&ServiceSelector::ApplyRequestedTableSelection)
                              .Bind<&ServiceSelector::ApplyRequestedTableSelection>(this),
                          m_tableSelectionSettleMs, false);
}

// Runs on the schedule once the settle time is over and skips the work when the tables ask for
// nothing new. m_mutex stays held from the comparison to the end of the selection, so no other
// selection can slip in between.
void ServiceSelector::ApplyRequestedTableSelection() {
  // Changes from here on ask for a selection of their own.
  m_tableSelectionPending = false;
  XP::CMutexLock lock(m_mutex);
  // An image is never empty, as it is either the single 1 or starts with three fixed values. An
  // empty member therefore means that nothing has been applied yet.
  if (!m_appliedTableSelection.empty() && TableSelectionImage() == m_appliedTableSelection) {
    m_Log.debug("%s(): the input stage is already as the tables want it", "ApplyRequestedTableSelection");
    return;
  }
  // Takes m_mutex a second time on this thread, which works only with a recursive mutex.
  UpdateTableSelection();
}

// Flattens what the input stage depends on into a list of numbers that can be compared with ==.
// The first value tells the modes apart: 1 for the bypass, 0 for a selection.
std::vector<unsigned> ServiceSelector::TableSelectionImage() {
  // With the bypass the stage is the same whatever the tables say.
  if (m_inputOutputBypass) return {1};
  std::vector<unsigned short> input, pcr;
  // The starting value, in case GetPidList does not set another.
  unsigned short programId = 1;
  GetPidList(OUTPUT_SOURCE_SELECTED_SERVICE, input, pcr, programId);
  // The number of input PIDs marks where the PCR PIDs begin. Inputs 5, 6 with PCR 7 give 0, 1, 2,
  // 5, 6, 7 and input 5 with PCRs 6, 7 gives 0, 1, 1, 5, 6, 7; without the count the two would
  // look the same.
  std::vector<unsigned> image{0, programId, static_cast<unsigned>(input.size())};
  image.insert(image.end(), input.begin(), input.end());
  image.insert(image.end(), pcr.begin(), pcr.end());
  return image;
}

// Maps the stream kind found in a PMT to the selector's codec number. Any kind not listed, audio
// included, becomes VIDEO_CODEC_NONE, so a new codec needs a case here.
VideoCodecType_e ServiceSelector::TranslateVideoType(Vireo::PmtInterpreter::Stream_e type) const {
  m_Log.debug("%s()%d: type %u", "TranslateVideoType", 1153, static_cast<unsigned>(type));
  switch (type) {
    case Vireo::PmtInterpreter::STREAM_MPEG2_VIDEO: return VIDEO_CODEC_MPEG2;
    case Vireo::PmtInterpreter::STREAM_H264: return VIDEO_CODEC_H264;
    case Vireo::PmtInterpreter::STREAM_HEVC: return VIDEO_CODEC_HEVC;
    case Vireo::PmtInterpreter::STREAM_AVS: return VIDEO_CODEC_AVS;
    default: return VIDEO_CODEC_NONE;
  }
}

// The audio counterpart, with AUDIO_CODEC_NONE for any kind not listed. AAC in LATM framing has a
// codec value of its own, AUDIO_CODEC_AAC2, apart from plain AAC.
AudioCodecType_e ServiceSelector::TranslateAudioType(Vireo::PmtInterpreter::Stream_e type) const {
  m_Log.debug("%s()%d: type %u", "TranslateAudioType", 1193, static_cast<unsigned>(type));
  switch (type) {
    case Vireo::PmtInterpreter::STREAM_MPEG1_AUDIO: return AUDIO_CODEC_MPEG1;
    case Vireo::PmtInterpreter::STREAM_MPEG2_AUDIO: return AUDIO_CODEC_MPEG2;
    case Vireo::PmtInterpreter::STREAM_AAC: return AUDIO_CODEC_AAC;
    case Vireo::PmtInterpreter::STREAM_AAC_LATM: return AUDIO_CODEC_AAC2;
    case Vireo::PmtInterpreter::STREAM_AC3: return AUDIO_CODEC_AC3;
    case Vireo::PmtInterpreter::STREAM_EAC3: return AUDIO_CODEC_EAC3;
    default: return AUDIO_CODEC_NONE;
  }
}

// ---------------------------------------------------------------- helpers

Talon::CParam ServiceSelector::Read(const std::string& label, const Talon::COid& inst) const {
  // A failed read turns into an empty parameter and not into an error. ReadText then gives an
  // empty text and ReadNum 0, so callers cannot tell a missing variable from one that holds these
  // values.
  const Talon::CRet r = m_Engine.GetVar(Talon::DB_AUTH_USER, label, inst);
  return r.Success() ? r.Val() : Talon::CParam();
}

std::string ServiceSelector::ReadText(const std::string& label, const Talon::COid& inst) const {
  return Read(label, inst).ToString(std::string());
}

uint32_t ServiceSelector::ReadNum(const std::string& label, const Talon::COid& inst) const {
  return Read(label, inst).ToUInt32(0);
}

// Asks the engine for all instances of a label that begin with the prefix and returns them as
// pairs of instance and value. A failed request gives no rows, just like a label without
// instances.
ServiceSelector::Rows_t ServiceSelector::ReadRowsLike(const std::string& label, const std::string& prefix) const {
  Talon::CParam request(Talon::PARAM_LIST);
  request.AddParam(Talon::CParam(label + prefix + "%"));
  const Talon::CRet r = m_Engine.GetVars(Talon::DB_AUTH_USER, request);
  Rows_t rows;
  if (!r.Success()) return rows;
  const Talon::CParam& found = r.Val()[label];
  // The object check covers an answer that does not contain the label. Each key of the object is
  // an instance in text form.
  for (size_t i = 0; found.IsObject() && i < found.Length(); ++i) rows.push_back({Talon::COid(found.GetKey(i)), found[i]});
  return rows;
}

ServiceSelector::Rows_t ServiceSelector::ReadRows(const std::string& label, const Talon::COid& below) const {
  // The closing dot limits the match to instances below the given one: for .1 the pattern ends in
  // .1.% and leaves out .1 itself as well as .10.
  return ReadRowsLike(label, below.OidStr() + ".");
}

void ServiceSelector::Publish(const std::string& label, const Talon::COid& inst, const std::string& value) {
  m_Engine.UpdateVar(label, inst, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

void ServiceSelector::SendItem8(unsigned item, uint32_t value) {
  // Without an A/V interface the item is dropped silently, and the same holds for the two senders
  // below. The cast fixes the width that goes over the link: only the low 8 bits are sent, so 300
  // would arrive as 44.
  if (m_avInterface.GetRawPtr()) m_avInterface->UpdateDecodeServiceInfo(item, static_cast<unsigned char>(value & 0xFF));
}

// Sends the low 16 bits. A PID has 13 bits and always fits; 65537 would arrive as 1.
void ServiceSelector::SendItem16(unsigned item, uint32_t value) {
  if (m_avInterface.GetRawPtr())
    m_avInterface->UpdateDecodeServiceInfo(item, static_cast<unsigned short>(value & 0xFFFF));
}

void ServiceSelector::SendItemText(unsigned item, const std::string& value) {
  if (m_avInterface.GetRawPtr()) m_avInterface->UpdateDecodeServiceInfo(item, value);
}

// ---------------------------------------------------------------- section-list relay

void ServiceSelector::PsiSubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                                              const SectionListReceiver_t& receiver) {
  // Only PAT and CAT are accepted; a request for another table is ignored without notice.
  // Receivers are kept per pair of table and change, so one for NEW does not hear of CLEARED.
  if (table == PsiTable::PAT || table == PsiTable::CAT) AddReceiver(m_PsiSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::PsiUnsubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                                                const SectionListReceiver_t& receiver) {
  // The same table filter as on subscribing, so an ignored subscription can also be taken back
  // without harm.
  if (table == PsiTable::PAT || table == PsiTable::CAT)
    RemoveReceiver(m_PsiSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::PsipSubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                               const SectionListReceiver_t& receiver) {
  // Of the PSIP tables only the MGT is relayed; other requests are ignored.
  if (table == PsipTable::MGT) AddReceiver(m_PsipSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::PsipUnsubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                                 const SectionListReceiver_t& receiver) {
  if (table == PsipTable::MGT) RemoveReceiver(m_PsipSubscribers, std::make_tuple(table, change), receiver);
}

// Passes the sections on to whoever subscribed through PsiSubscribeSectionList. The index operator
// adds an empty entry when there is no such receiver yet.
void ServiceSelector::HandleNewPat(const Vireo::SectionList& list) {
  m_PsiSubscribers[std::make_tuple(PsiTable::PAT, PsiTable::NEW)](list);
}

void ServiceSelector::HandleClearPat(const Vireo::SectionList& list) {
  m_PsiSubscribers[std::make_tuple(PsiTable::PAT, PsiTable::CLEARED)](list);
}

void ServiceSelector::HandleNewMgt(const Vireo::SectionList& list) {
  m_PsipSubscribers[std::make_tuple(PsipTable::MGT, PsipTable::NEW)](list);
}

// The last of the four relays. Each uses the key its subscribers were filed under, so table and
// change here must match the callback registered in SetupDG.
void ServiceSelector::HandleClearMgt(const Vireo::SectionList& list) {
  m_PsipSubscribers[std::make_tuple(PsipTable::MGT, PsipTable::CLEARED)](list);
}
