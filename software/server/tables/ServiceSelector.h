// ServiceSelector: decides which service of the primary input's transport stream the A/V
// subsystem decodes, by name, number, PIDs or auto seek, from the status lists that its table
// parser writes; publishes the choice in the serviceselection variables, hands each item to
// the A/V interface, and keeps the FPGA's input stage in step (in this system: the input
// lookup table cleared and the stage in bypass). It owns the transport-stream container of
// the table packets and the parser, relays the PAT and MGT section lists to its subscribers,
// follows the program map with the service names, probes for program changes every 3 s on
// the shared schedule and measures the selected program's bitrate on a thread of its own.
//
// Threads: HandleEvent on the framework's change-delivery threads; GetSubscriber's functor
// on the table filter's "primary-psiprocess"; the section-list, program-map and status-list
// callbacks on the thread on which the container and the parser report; the probe and the
// requested table selection on the shared schedule's thread; "ProgramBitrateDynamicAdjust" on its own; DoApplySettings on the
// transaction thread. m_mutex (recursive) serialises every selection and table selection;
// the selection members read outside it (the bitrate thread, the lookup-table lists) are
// atomics. The published-state members of the selected-service routines are touched by
// those routines only. The subscriber maps are filled by the table interface's constructor
// and emptied by its destructor, so the callbacks read them without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CFunctor.h"
#include "CMutex.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "CThread.h"
#include "IMemAdapter.h"
#include "InputFpgaHal.h"
#include "OpExecuterBase.h"
#include "TableParser.h"
#include "HwTypes.h"
#include "TableTypes.h"
#include "talon/CParam.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vireo/Demultiplexer.h"
#include "vireo/PmtInterpreter.h"
#include "vireo/Program.h"
#include "vireo/TsContainer.h"
#include "vireo/TsPacket.h"

class HisiAvInterface;

namespace Talon {
class CServerDataEngine;
}

class ServiceSelector : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::SectionList&)> SectionListReceiver_t;
  typedef XP::CDelegate<void(const Vireo::SectionList&)> SectionListDelegate_t;
  typedef std::map<std::tuple<PsiTable::PsiTable_e, PsiTable::PsiChange_e>, SectionListDelegate_t> PsiSubscribers_t;
  typedef std::map<std::tuple<PsipTable::PsipTable_e, PsipTable::PsipChange_e>, SectionListDelegate_t>
      PsipSubscribers_t;

  struct AudioService_t {
    uint16_t pid;
    AudioCodecType_e codecType;
  };

  // Program bitrate adjustment (bit/s and ms).
  static constexpr unsigned kBitrateSamples = 5;
  static constexpr unsigned kBitrateSampleMs = 500;
  static constexpr unsigned kBitrateCyclePauseMs = 3000;
  static constexpr uint32_t kBitrateFloor = 2000000;
  static constexpr uint32_t kBitrateMargin = 3000000;
  static constexpr uint32_t kBitrateThreshold = 5000000;
  static constexpr uint32_t kBitrateHeadroom = 10000000;
  static constexpr uint32_t kStartSmoothingBitrate = 15000000;
  static constexpr unsigned kProbePeriodMs = 3000;
  // A burst of table changes (a multiplex's PAT and PMTs arrive within a repetition period)
  // is answered by one table selection this long after its first change.
  static constexpr unsigned kTableSelectionSettleMs = 500;

  // Seams for tests; the defaults are the real waits and the bypass this system runs with.
  struct Seams_t {
    // The bitrate thread's waits: false when cut short (XP::CThread::Sleep by default).
    std::function<bool(unsigned)> sleep;
    // The FPGA input block's pauses (Pause::Sleep by default).
    Pause::Function_t fpgaPause;
    bool inputOutputBypass = true;
    unsigned probePeriodMs = kProbePeriodMs;
    unsigned tableSelectionSettleMs = kTableSelectionSettleMs;
  };

  ServiceSelector(const Talon::COid& instance, Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                  unsigned int audioServiceCount, IMemAdapter& memory, XP::CSharedPtr<HisiAvInterface> avInterface);
  ServiceSelector(const Talon::COid& instance, Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                  unsigned int audioServiceCount, IMemAdapter& memory, XP::CSharedPtr<HisiAvInterface> avInterface,
                  const Seams_t& seams);
  ~ServiceSelector() override;
  ServiceSelector(const ServiceSelector&) = delete;
  ServiceSelector& operator=(const ServiceSelector&) = delete;

  // The entry of the table packets: Vireo::Demultiplexer::PutTsPacket of the container.
  XP::CFunctor<void(const Vireo::TsPacket&)> GetSubscriber();
  // The container's packet hook: the packet, unchanged.
  Vireo::TsPacket ProcessTsPacket(const Vireo::TsPacket& packet);

  // PSI: tables 0 (PAT) and 2 (CAT) only; PSIP: table 0 (MGT) only; others are ignored.
  void PsiSubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                               const SectionListReceiver_t& receiver);
  void PsiUnsubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                                 const SectionListReceiver_t& receiver);
  void PsipSubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                const SectionListReceiver_t& receiver);
  void PsipUnsubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                  const SectionListReceiver_t& receiver);

  void HandleNewPat(const Vireo::SectionList& list);
  void HandleClearPat(const Vireo::SectionList& list);
  void HandleNewMgt(const Vireo::SectionList& list);
  void HandleClearMgt(const Vireo::SectionList& list);

  void HandleSiDbUpdate();
  void HandleProgramMap(const std::map<unsigned, Vireo::Program>& programs);

  // Selection by name, number and codec.
  void UpdateServiceName(const std::string& name);
  void UpdateServiceNum(const unsigned& number);
  void UpdateServiceVideoCodecType(Talon::CParam type);
  void UpdateServiceAudioCodecType(Talon::CParam type);
  void UpdateVideoServiceNameAndNumber(unsigned pid);
  void UpdateAudioServiceNameAndNumber(unsigned pid);
  // PID lock, auto seek and the program-change probe.
  void UpdateServicePidLock();
  void UpdateServiceAutoSeek();
  int GetSelectedServiceIndex(ServiceSelectionMode_e mode);
  bool ServiceIsChange(int index);
  void AutoProbeProgramChange();

  // The FPGA input stage. UpdateTableSelection applies it at once; a table change only asks
  // for it (RequestTableSelection): one selection on the schedule after the burst, skipped
  // when what it would write is what was written last.
  void UpdateTableSelection();
  void RequestTableSelection();
  void ApplyRequestedTableSelection();
  void DisableInputLutAllChannel();
  void UpdatetLutConfig(OutputSource_e processMode, unsigned char srcStreamId);
  void GetPidList(OutputSource_e source, std::vector<unsigned short>& inputLutPidList,
                  std::vector<unsigned short>& pcrPidList, unsigned short& programId);
  void EnablePacketReplacementProcessing(bool enable, InputId_e input);

  // Selected-service status and the selected-PID check (no caller in this system).
  void UpdateSelectedService();
  bool SetPcrPid(unsigned pcrPid, unsigned serviceNumber, std::string serviceName);
  bool ClearPcrPid();
  bool SetVideoPid(VideoCodecType_e codec, unsigned pid);
  bool ClearVideoPid();
  bool SetAudioPid(AudioCodecType_e codec, unsigned pid, unsigned index);
  bool ClearAudioPid(unsigned char index);
  bool SetScte35Pid(unsigned pid);
  void CheckSelectedPidSettings();

  // One cycle of the program bitrate adjustment (the bitrate thread's body): true always;
  // a cycle whose wait is cut short ends at once.
  bool ProgramBitrateDynamicAdjust();

  VideoCodecType_e TranslateVideoType(Vireo::PmtInterpreter::Stream_e type) const;
  AudioCodecType_e TranslateAudioType(Vireo::PmtInterpreter::Stream_e type) const;

  // The selection as the selector keeps it.
  uint32_t GetServiceNumber() const { return m_serviceNumber.load(); }
  uint32_t GetPcrPid() const { return m_pcrPid.load(); }
  uint32_t GetVideoPid() const { return m_videoPid.load(); }
  uint32_t GetAudioPid() const { return m_audioPid.load(); }
  uint32_t GetAudio2Pid() const { return m_audio2Pid.load(); }
  uint32_t GetSmoothingBitrate() const { return m_smoothingBitrate.load(); }
  const std::map<std::string, std::string>& GetServiceInfoMap() const { return m_serviceInfoMap; }

  // Ends the container's reports into this selector (the access waits for one running on
  // another thread). The destructor does it; an owner that must empty what the reports reach
  // first calls it earlier.
  void UnsubscribeTableAccess();

  Vireo::TsContainer& GetContainer() { return m_Container; }
  TableParser& GetTableParser() { return m_TableParser; }
  const PsiSubscribers_t& GetPsiSubscribers() const { return m_PsiSubscribers; }
  const PsipSubscribers_t& GetPsipSubscribers() const { return m_PsipSubscribers; }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 public:
  // The change handler (public for the change-handler tests; the data engine calls it).
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& value) override;

 private:
  // One row of a pattern read: its instance and value.
  struct Row_t {
    Talon::COid inst;
    Talon::CParam value;
  };
  typedef std::vector<Row_t> Rows_t;

  void SetupDG();
  void UpdateVars();
  void RegisterServiceInfo();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  // The change registrations of SetupDG, in order (label, instance).
  std::vector<std::pair<std::string, Talon::COid>> ChangeRegistrations() const;
  // Selection by number or by name, one routine (name empty for by number).
  void SelectService(bool byName, const std::string& name, unsigned number);
  // The stream of a service for the selection: true when found.
  bool SelectStream(bool video, const Talon::COid& service, unsigned program);
  void UpdateServiceCodecType(bool video, const Talon::CParam& type);
  void UpdateServiceNameAndNumberOfPid(bool video);
  int FindServiceIndex(bool byName, const std::string& name, uint32_t number);
  uint32_t MeasureProgramBitrate(uint32_t program);
  // "First" is table order: the PAT's for programs, the PMT's for streams.
  uint32_t FirstPatProgram() const;
  // Orders rows by their table index (a row without one last), then by number.
  static uint64_t OrderKey(const Talon::CParam& index, uint32_t number);
  // What a table selection writes, as one comparable list (under m_mutex).
  std::vector<unsigned> TableSelectionImage();
  bool Wait(unsigned ms);

  // Data-engine helpers: reads as the internal user ("" and 0 when absent).
  Talon::CParam Read(const std::string& label, const Talon::COid& inst) const;
  std::string ReadText(const std::string& label, const Talon::COid& inst) const;
  uint32_t ReadNum(const std::string& label, const Talon::COid& inst) const;
  // The rows of the label whose instance text begins with the pattern's (a text prefix),
  // in the engine's order.
  Rows_t ReadRowsLike(const std::string& label, const std::string& prefix) const;
  // The rows below an instance (instance followed by ".%").
  Rows_t ReadRows(const std::string& label, const Talon::COid& below) const;
  void Publish(const std::string& label, const Talon::COid& inst, const std::string& value);
  void Publish(const std::string& label, const std::string& value) { Publish(label, m_Instance, value); }
  void SendItem8(unsigned item, uint32_t value);
  void SendItem16(unsigned item, uint32_t value);
  void SendItemText(unsigned item, const std::string& value);
  Talon::COid Program(uint32_t program) const { return Talon::COid(m_Instance).AddDigit(program); }

  const Talon::COid m_Instance;
  Talon::CServerDataEngine& m_Engine;
  XP::CSchedule& m_Schedule;
  Vireo::TsContainer m_Container;
  Vireo::Demultiplexer* m_Demultiplexer;
  TableParser m_TableParser;
  uint16_t m_selectedPcrPid;
  uint16_t m_selectedVideoPid;
  uint16_t m_scte35Pid;
  VideoCodecType_e m_selectedVideoType;
  const unsigned int m_AudioServiceCount;
  std::vector<XP::CSharedPtr<AudioService_t>> m_AudioServices;
  std::atomic<uint32_t> m_pcrPid;
  std::atomic<uint32_t> m_videoPid;
  std::atomic<uint32_t> m_audioPid;
  std::atomic<uint32_t> m_audio2Pid;
  PsiSubscribers_t m_PsiSubscribers;
  PsipSubscribers_t m_PsipSubscribers;
  std::map<std::string, std::string> m_serviceInfoMap;
  InputFpgaHal m_InputFpga;
  XP::CSharedPtr<HisiAvInterface> m_avInterface;
  XP::CMutex m_mutex;
  std::function<bool(unsigned)> m_Sleep;
  XP::CThread m_BitrateThread;
  XP::CSchedule::CEvent m_ProbeEvent;
  // The requested table selection: the pending flag is set by the first table change of a
  // burst and cleared by the scheduled run; m_tableSelectionLock guards the event handle
  // (table changes are reported on the extraction thread and, for loss, on the schedule's).
  std::atomic<bool> m_tableSelectionPending;
  std::mutex m_tableSelectionLock;
  XP::CSchedule::CEvent m_TableSelectionEvent;
  const unsigned m_tableSelectionSettleMs;
  // What the last table selection wrote (under m_mutex); empty before the first.
  std::vector<unsigned> m_appliedTableSelection;
  std::atomic<uint32_t> m_serviceNumber;
  std::atomic<uint32_t> m_smoothingBitrate;
  const bool m_inputOutputBypass;
  // The bitrate thread's pending move: outlives a cycle until the rate is written.
  bool m_bitrateChanged;
  log4cpp::Category& m_Log;
};
