// plover's configuration dispatch: the controller's Set operations are queued as they
// arrive (on the link's "UART Px" thread) and applied together, in order, by one
// configuration pass on "poller" when a TransactionEnd (or a decoded format change) asks for
// one; the pass ends by applying the changed output settings.
// Threads: QueueOperation and ScheduleConfiguration on "UART Px" and "poller" (the queue has
// its own lock; m_PendingLock guards the pending pass); everything else on "poller".
// The queue is bounded far above a full re-send of the configuration: Sets beyond it are
// dropped, counted and logged.
#pragma once

#include <log4cpp/Category.hh>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "link/COpSsDataMap.h"
#include "CMsgQ.h"
#include "CMutex.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "IDecoderChip.h"
#include "IDemux.h"
#include "OutputManager.h"
#include "link/SsOp.h"
#include "StatusMonitor.h"

class ConfigManager : private XP::CUncopyable {
 public:
  static constexpr int kQueueLimit = 4096;

  ConfigManager(IDecoderChip& chip, IDemux& demux, OutputManager& output, COpSsDataMap& items,
                XP::CSchedule& schedule, StatusMonitor& statusMonitor, bool& versionAndReadyAgain,
                bool& statusClearDone);
  ~ConfigManager();

  // Appends a Set operation; false (dropped, counted) when the queue is full.
  bool QueueOperation(XP::CSharedPtr<SsOp> op);
  // Replaces the pending configuration pass by one that runs at once on the schedule.
  void ScheduleConfiguration();
  // The configuration pass: every queued operation, then the output settings.
  void ProcessConfiguration();

  uint64_t GetDroppedOpCount() const { return m_Dropped.load(); }
  uint64_t GetPassCount() const { return m_Passes.load(); }
  bool IsChipInitialized() const { return m_ChipInitialized; }
  bool IsReporting() const { return m_Reporting; }

 private:
  enum Reads_e { READS_NOTHING, READS_NUMBER, READS_TEXT };
  struct Value_t {
    int number;
    std::string text;
    unsigned decoder;  // the operation's first index value
  };
  struct Handler_t {
    Reads_e reads;
    const char* logName;  // the debug line's name ("%s opId = %d, value = %d"); none when null
    void (*apply)(ConfigManager&, const Value_t&);
  };
  static const Handler_t* FindHandler(unsigned opId);

  void Apply(const SsOp& op, const COpSsData& item, unsigned decoder);
  void SetStatusEnable(uint8_t value);

  log4cpp::Category& m_Log;
  IDecoderChip& m_Chip;
  IDemux& m_Demux;
  OutputManager& m_Output;
  XP::CMsgQ<XP::CSharedPtr<SsOp> > m_Queue;
  COpSsDataMap& m_Items;
  XP::CSchedule& m_Schedule;
  XP::CSchedule::CEvent m_Pending;
  XP::CMutex m_PendingLock;
  StatusMonitor& m_StatusMonitor;
  bool& m_VersionAndReadyAgain;
  bool& m_StatusClearDone;
  bool m_ChipInitialized;
  bool m_Reporting;
  std::atomic<uint64_t> m_Dropped;
  std::atomic<uint64_t> m_Passes;
  std::chrono::steady_clock::time_point m_LastDropLog;  // "UART Px" only
};
