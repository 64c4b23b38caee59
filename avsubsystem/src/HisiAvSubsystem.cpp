/*
 * Builds and connects the parts of the subsystem and runs their schedule on the "poller" thread.
 * Operations come in through m_Uart and m_Receiver to m_ConfigManager; status goes out from the
 * processors through m_Sender to the same port. StartProcess must be called after construction to
 * start the threads, and it reports the version and, once Samba runs, readiness. Later requests
 * for these reports arrive as flags, which two repeating events pick up.
 */
#include "HisiAvSubsystem.h"

#include <dirent.h>

#include <cctype>
#include <fstream>

#include "AudioStatusProcessor.h"
#include "Bound.h"
#include "CEnvBlock.h"
#include "ChipStatusProcessor.h"
#include "link/HisiSystemOps.h"
#include "link/SsDataTables.h"
#include "VideoStatusProcessor.h"
#include "sysenv/SysPath.h"

namespace {

const char* const kVersionFile = "/system/vendor/etc/version";
const char* const kProcDir = "/proc";
const char* const kSambaProcess = "smbd";

// The default for m_Wait. Its true lets StartProcess go on; a wait that returns false ends the
// start-up checks.
bool Sleep(unsigned ms) {
  XP::CThread::Sleep(ms);
  return true;
}

bool IsNumber(const char* text) {
  // Without this an empty name would pass, as the loop would find no wrong character.
  if (*text == '\0') return false;
  for (; *text; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

}  // namespace

HisiAvSubsystem::HisiAvSubsystem(IDecoderChip& chip, IDemux& demux,
                                 std::vector<XP::CSharedPtr<IAudioDecoder> >& audioDecoders,
                                 IVideoDecoder& videoDecoder, IVideoOutput& videoOutput, IAudioOutput& audioOutput,
                                 IClosedCaption& closedCaption)
    : m_Log(log4cpp::Category::getInstance("hisiav.subsystem")),
      m_Chip(chip),
      m_Demux(demux),
      m_AudioDecoders(audioDecoders),
      m_VideoDecoder(videoDecoder),
      m_VideoOutput(videoOutput),
      m_AudioOutput(audioOutput),
      m_ClosedCaption(closedCaption),
      m_OutputManager(videoDecoder, videoOutput, audioOutput, chip, closedCaption, demux),
      m_Uart(CUartAdapter::UART_PORT_3, CUartAdapter::BAUD_115200),
      m_Items(),
      m_Processors(),
      m_Schedule(),
      m_Poller(Bound<&HisiAvSubsystem::PollerBody>(this), "poller", XP::CThread::GetPriority()),
      m_StatusMonitor(m_Processors, m_Schedule),
      m_VersionAndReadyAgain(false),
      m_StatusClearDone(false),
      m_ConfigManager(chip, demux, m_OutputManager, m_Items, m_Schedule, m_StatusMonitor, m_VersionAndReadyAgain,
                      m_StatusClearDone),
      m_Receiver(m_Uart, m_ConfigManager),
      m_Sender(m_Uart, m_Items),
      m_Stopping(false),
      m_Wait(&Sleep) {
  // The map must be filled before anything is sent or applied, since numeric sends and the
  // configuration pass look up their value types in it.
  FillItemMap(m_Items);
  m_Processors.push_back(XP::CSharedPtr<StatusProcessor>(
      new AudioStatusProcessor(m_Sender, m_AudioDecoders, m_AudioOutput, m_Demux, m_Chip)));
  m_Processors.push_back(XP::CSharedPtr<StatusProcessor>(new ChipStatusProcessor(m_Sender, m_Chip)));
  m_Processors.push_back(XP::CSharedPtr<StatusProcessor>(
      new VideoStatusProcessor(m_Sender, m_ConfigManager, m_OutputManager, m_VideoDecoder, m_VideoOutput, m_Demux)));

  // Adding the events does not run them; that begins when StartProcess starts "poller".
  m_Schedule.AddEvent(Bound<&HisiAvSubsystem::ReportSFVersionAndReadyAgain>(this), kReportIntervalMs, true);
  m_Schedule.AddEvent(Bound<&HisiAvSubsystem::ReportStatusClearDone>(this), kReportIntervalMs, true);
}

void HisiAvSubsystem::FillItemMap(COpSsDataMap& items) {
  for (COpSsData** table : {audioPidLockSsData, audioSrvSsData, hisiAvSubsystemSsData, pidLockSsData,
                            selectedAudioSsData, selectedServiceSsData, selectedOtherSsData, serviceSelectionSsData,
                            videoOutputSsData, videoSsData, serviceLockSsData, analogAudioSsData, compositeSsData,
                            avSsConfigSsData, overlaySsData, decoderAdvanceSettingSsData})
    items.FillMap(table);
}

HisiAvSubsystem::~HisiAvSubsystem() {
  // "poller" first, woken out of the schedule's wait; then the link's receive threads, so
  // that nothing runs on or hands work to a member while the members go.
  m_Stopping = true;
  // The empty event does no work and only ends the wait. m_Stopping is set before it, otherwise
  // the thread could wake, still read false and wait again.
  m_Schedule.AddEvent(XP::CFunctor<void()>(), 0, false);
  m_Poller.Cancel();
  m_Receiver.StopHandlingOperations();
}

bool HisiAvSubsystem::PollerBody() {
  m_Schedule.ProcessSchedule();
  // Parked once stopping, so that the cancel is not held up by a thread that keeps running.
  return !m_Stopping.load();
}

void HisiAvSubsystem::StartProcess() {
  m_Log.debug("StartProcess");
  // Started before the receiver, so a pass scheduled by the first TransactionEnd has a thread to
  // run on.
  m_Poller.Run();
  m_Receiver.StartHandlingOperations();
  ReportSFVersion();
  for (unsigned attempt = 1; attempt <= kSambaChecks; ++attempt) {
    if (ReportSambaServiceReady()) {
      ReportReady();
      return;
    }
    m_Log.debug("The #%d times: Waiting %d seconds for Samba service startup...", attempt, 3 * attempt);
    // The wait grows by 3 s each time: 3, 6, then 9 s, so the fourth check comes 18 s after the
    // first, plus the time the checks take.
    if (!m_Wait(3000 * attempt)) return;
  }
}

std::string HisiAvSubsystem::ReadSoftwareVersion() {
  const XP::CEnvBlock block(SysEnv::Path(kVersionFile).c_str());
  std::string version = block.GetValue("version", "unknown");
  // GetValue may leave a line end on the value: "1.0\r" becomes "1.0".
  const size_t end = version.find_first_of("\r\n");
  if (end != std::string::npos) version.erase(end);
  // Cut here as well as in the sender, so that the logged version is the one sent.
  if (version.size() > SsOp::kMaxDataPerRecord) version.resize(SsOp::kMaxDataPerRecord);
  return version;
}

bool HisiAvSubsystem::ReportSFVersion() {
  const std::string version = ReadSoftwareVersion();
  m_Log.debug("Software version: %s ", version.c_str());
  return m_Sender.TransmitStatus(HISI_OP_VERSION, 0, version);
}

bool HisiAvSubsystem::IsProcessRunning(const std::string& procDir, const std::string& name) {
  DIR* dir = opendir(procDir.c_str());
  // An unreadable directory counts as not running, so the caller simply tries again later.
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    // Process directories have numeric names; entries such as "self" are passed over.
    if (!IsNumber(entry->d_name)) continue;
    std::ifstream comm(procDir + "/" + entry->d_name + "/comm");
    std::string line;
    // A process can end between the listing and the open. Its file then fails to open or read, and
    // the search goes on with the next entry.
    if (comm && std::getline(comm, line)) found = line == name;
  }
  closedir(dir);
  return found;
}

bool HisiAvSubsystem::ReportSambaServiceReady() {
  const bool running = IsProcessRunning(SysEnv::Path(kProcDir), kSambaProcess);
  m_Log.debug(running ? "%s The Samba service startup successfully!" : "%s The Samba service startup failed!",
              "bool HisiAvSubsystem::ReportSambaServiceReady()");
  return running;
}

bool HisiAvSubsystem::ReportReady() { return m_Sender.TransmitStatus(HISI_OP_READY, 0, std::string("hisiav_ready")); }

void HisiAvSubsystem::ReportSFVersionAndReadyAgain() {
  if (!m_VersionAndReadyAgain) return;
  // Several requests between two runs give one report. A plain bool is enough because the
  // configuration pass sets it on this same thread.
  m_VersionAndReadyAgain = false;
  ReportSFVersion();
  // Samba is not checked again for a repeated report.
  ReportReady();
}

void HisiAvSubsystem::ReportStatusClearDone() {
  if (!m_StatusClearDone) return;
  // Reset before sending, so one clear gives one message, whether or not the send succeeds.
  m_StatusClearDone = false;
  m_Sender.TransmitStatus(HISI_OP_STATUS_CLEAR_DONE, 0, std::string("Hisiav status clear done!"));
}
