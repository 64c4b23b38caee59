// TableRxFilter: reads the table packets (PSI, DVB SI, ATSC PSIP) of the primary input out of
// the FPGA's table-capture block and hands them, one Vireo::TsPacket at a time, to the
// receivers of its packet delegate; keeps the block's 64-slot PID filter programmed with the
// table PIDs of the moment: PAT, CAT, SDT or PSIP base, and the PMT PIDs of the last PAT,
// which comes back through the section-list handlers. A second thread decides every 2 s,
// from the measured bitrates of PIDs 17 and 8187, whether the stream carries an SDT or ATSC
// PSIP. Captured bytes are network input: a pass reads at most the number of packets
// buffered when it began, and a PID whose packets cannot be tables is marked and ends the
// pass (the fixed PIDs never are).
//
// Threads: "primary-psiprocess" (passes; through the packet delegate the demultiplexer and,
// from it, the section-list handlers), "DetectSdtMgtPid", the framework's event thread
// (HandleEvent) and whatever thread reports a table change (the section-list handlers).
// The capture mutex (recursive) is held for each whole extraction step and for the capture
// resets; it guards the delegates, the PMT and ATSC lists, the table-list-changed and
// non-table-PID flags and the skip marks. The SDT/MGT flags are atomic. Stop (also run by
// the destructor) ends both threads; an interrupted wait ends a pass, so it returns at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CFunctor.h"
#include "CMutex.h"
#include "CMutexLock.h"
#include "CSlice.h"
#include "CThread.h"
#include "HwTypes.h"
#include "IMemAdapter.h"
#include "talon/IManagedEventSink.h"
#include "vireo/SectionList.h"
#include "vireo/TsPacket.h"

namespace Talon {
class CServerDataEngine;
}

class TableRxFilter : public Talon::IManagedEventSink {
 public:
  enum InputSelection_e { INPUT_SELECTION_PRIMARY = 0, INPUT_SELECTION_BACKUP = 1 };
  // Channel source 0 is the one in use; it sets bit 1 of the capture-source register.
  enum MtsChannelSource_e { MTS_CHANNEL_SOURCE_0 = 0 };
  // Passed with the stream id; 0 is the one in use and changes nothing written.
  enum PortSelection_e { PORT_SELECTION_0 = 0 };

  struct PmtElement_t {
    uint16_t programNumber;
    uint16_t pmtPid;
  };
  struct AtscElement_t {
    uint16_t tablePid;
    uint16_t tableId;  // always 200 (0xC8), the terrestrial virtual channel table
  };

  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketReceiver_t;
  typedef XP::CFunctor<void(const Vireo::SectionList&)> SectionListReceiver_t;
  // A wait of ms milliseconds; false when it was interrupted.
  typedef std::function<bool(unsigned int ms)> Sleep_t;

  static constexpr unsigned int kSlots = 64;
  static constexpr unsigned int kWaitPolls = 600;
  static constexpr unsigned int kPollMs = 10;
  // A PID other than the fixed ones is taken for a stream's data when one pass sees it begin
  // more sections than this, or a section of more packets than the largest PSI/SI section
  // (1,024 bytes) takes.
  static constexpr unsigned int kMaxSectionsPerPid = 8;
  static constexpr unsigned int kMaxSectionPackets = 6;
  static constexpr unsigned int kDetectPeriodMs = 2000;
  static constexpr uint16_t kPatPid = 0, kCatPid = 1, kSdtPid = 17, kPsipBasePid = 0x1FFB;
  static constexpr uint16_t kTvctTableId = 200;

  TableRxFilter(Talon::CServerDataEngine& engine, IMemAdapter& memory);
  ~TableRxFilter() override;
  TableRxFilter(const TableRxFilter&) = delete;
  TableRxFilter& operator=(const TableRxFilter&) = delete;

  // Runs "primary-psiprocess", then "DetectSdtMgtPid".
  void Initialize();
  // Cancels both threads (a running pass ends at its next wait); safe to call again.
  void Stop();
  // Tests replace the waits (the default sleeps and reports an interruption).
  void SetSleep(const Sleep_t& sleep) { m_Sleep = sleep; }

  void SubscribePrimary(const PacketReceiver_t& receiver);
  void UnsubscribePrimary(const PacketReceiver_t& receiver);
  void SubscribeBackup(const PacketReceiver_t& receiver);
  void UnsubscribeBackup(const PacketReceiver_t& receiver);
  void PrimaryTsPacketHandler(const Vireo::TsPacket& packet);
  void BackupTsPacketHandler(const Vireo::TsPacket& packet);

  SectionListReceiver_t GetPrimaryUpdatePmtInfoSubscriber();
  SectionListReceiver_t GetPrimaryClearPmtInfoSubscriber();
  SectionListReceiver_t GetBackupUpdatePmtInfoSubscriber();
  SectionListReceiver_t GetBackupClearPmtInfoSubscriber();
  SectionListReceiver_t GetPrimaryUpdateAtscInfoSubscriber();
  SectionListReceiver_t GetPrimaryClearAtscInfoSubscriber();
  SectionListReceiver_t GetBackupUpdateAtscInfoSubscriber();
  SectionListReceiver_t GetBackupClearAtscInfoSubscriber();

  // Section-list handlers: PAT lists (new, cleared) and ATSC MGT lists (new, cleared).
  void PsiUpdatePrimaryPmtInfo(const Vireo::SectionList& pat);
  void PsiClearPrimaryPmtInfo(const Vireo::SectionList& pat);
  void PsiUpdateBackupPmtInfo(const Vireo::SectionList& pat);
  void PsiClearBackupPmtInfo(const Vireo::SectionList& pat);
  void PsipUpdatePrimaryAtscInfo(const Vireo::SectionList& mgt);
  void PsipClearPrimaryAtscInfo(const Vireo::SectionList& mgt);
  void PsipUpdateBackupAtscInfo(const Vireo::SectionList& mgt);
  void PsipClearBackupAtscInfo(const Vireo::SectionList& mgt);

  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& value) override;

  // The steps of the threads, each for one path.
  unsigned int GetBufferPacketNumber(InputSelection_e path);
  bool TsPacketReceive(InputSelection_e path, XP::CSlice<uint8_t>& out);
  void FilterAndProcessPacket(InputSelection_e path);
  bool SetSelectStreamId(InputSelection_e path, InputId_e input, PortSelection_e port);
  void TablePidFilterListClear(InputSelection_e path);
  void TablePidFilterConfig(InputSelection_e path, std::vector<uint16_t> pids);
  void ExtractMtsSourceSelect(InputSelection_e path, MtsChannelSource_e channelSource);
  void ExtractTable(InputSelection_e path, MtsChannelSource_e channelSource, InputId_e input, PortSelection_e port);
  bool PrimaryPsiExtractProcess();
  // The backup path's body; no thread runs it.
  bool BackupPsiExtractProcess();
  bool DetectSdtMgtPid();
  static int64_t GetLinuxTime();
  void PsiPrint(XP::CSlice<uint8_t>& packet);

  // What the threads decided, for tests and diagnostics.
  std::vector<PmtElement_t> GetPmtList(InputSelection_e path);
  std::vector<AtscElement_t> GetAtscList(InputSelection_e path);
  bool IsSdtPresent() const { return m_SdtPresent; }
  bool IsMgtPresent() const { return m_MgtPresent; }

 private:
  // The registers of a path: the primary's plus 0x100 for the backup.
  static unsigned int Reg(InputSelection_e path, unsigned int primary);
  void Pulse(unsigned int reg);
  // The extraction step of a path for the primary source text (".2" ...).
  void ExtractFor(InputSelection_e path, const std::string& source);
  bool ExtractProcess(InputSelection_e path, const char* variable, const char* body);
  bool IsMarked(InputSelection_e path, uint16_t pid);
  // PAT, CAT, SDT and the PSIP base PID.
  static bool IsFixedPid(uint16_t pid);
  void TablePidFilterListClearFrom(InputSelection_e path, unsigned int first);
  void UpdatePmtInfo(InputSelection_e path, const Vireo::SectionList& pat, const char* handler);
  void ClearPmtInfo(InputSelection_e path);
  void UpdateAtscInfo(InputSelection_e path, const Vireo::SectionList& mgt);
  void ClearAtscInfo(InputSelection_e path);

  XP::CDelegate<void(const Vireo::TsPacket&)> m_PrimaryPackets;
  XP::CDelegate<void(const Vireo::TsPacket&)> m_BackupPackets;
  XP::CMutex m_CaptureMutex;
  IMemAdapter& m_Memory;
  Talon::CServerDataEngine& m_Engine;
  XP::CThread m_PrimaryThread;
  std::vector<PmtElement_t> m_PrimaryPmtList;
  std::vector<PmtElement_t> m_BackupPmtList;
  std::vector<AtscElement_t> m_PrimaryAtscList;
  std::vector<AtscElement_t> m_BackupAtscList;
  bool m_PrimaryTableListChanged;
  bool m_PrimaryNonTablePid;
  std::atomic<bool> m_SdtPresent;
  std::atomic<bool> m_MgtPresent;
  std::atomic<bool> m_SdtMgtChanged;
  XP::CThread m_DetectThread;
  std::map<uint16_t, bool> m_PrimarySkipMarks;
  bool m_BackupTableListChanged;
  std::map<uint16_t, bool> m_BackupSkipMarks;
  bool m_BackupNonTablePid;
  log4cpp::Category& m_Log;
  Sleep_t m_Sleep;
};
