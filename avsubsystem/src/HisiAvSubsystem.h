// The root of plover: the output manager, the link endpoint on "/dev/ttyAMA2", the item map,
// the status processors and monitor, the program's schedule and its thread "poller", the
// configuration dispatch, the receiver and the sender. StartProcess announces the program to
// the controller (software version, then "hisiav_ready" once Samba runs).
// Threads: built, started and destroyed on main; "poller" runs every schedule event (the
// configuration pass, the status polls and the two 1000 ms report jobs), so the two request
// flags need no lock; the link's "UART Rx"/"UART Px" hand operations to the receiver.
#pragma once

#include <log4cpp/Category.hh>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "link/COpSsDataMap.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "CThread.h"
#include "link/CUartAdapter.h"
#include "CUncopyable.h"
#include "ConfigManager.h"
#include "HisiAvOpReceiver.h"
#include "HisiAvOpSender.h"
#include "IAudioDecoder.h"
#include "IAudioOutput.h"
#include "IClosedCaption.h"
#include "IDecoderChip.h"
#include "IDemux.h"
#include "IVideoDecoder.h"
#include "IVideoOutput.h"
#include "OutputManager.h"
#include "StatusMonitor.h"
#include "StatusProcessor.h"

class HisiAvSubsystem : private XP::CUncopyable {
 public:
  // Waits ms milliseconds between two Samba checks; false when the program is being stopped.
  typedef std::function<bool(unsigned ms)> Wait_f;

  static constexpr unsigned kSambaChecks = 3;
  static constexpr unsigned kReportIntervalMs = 1000;

  HisiAvSubsystem(IDecoderChip& chip, IDemux& demux, std::vector<XP::CSharedPtr<IAudioDecoder> >& audioDecoders,
                  IVideoDecoder& videoDecoder, IVideoOutput& videoOutput, IAudioOutput& audioOutput,
                  IClosedCaption& closedCaption);
  ~HisiAvSubsystem();

  // The wait of StartProcess between Samba checks (by default a plain sleep).
  void SetStartWait(const Wait_f& wait) { m_Wait = wait; }
  void StartProcess();

  bool ReportSFVersion();
  bool ReportSambaServiceReady();
  bool ReportReady();
  void ReportSFVersionAndReadyAgain();
  void ReportStatusClearDone();

  // The item tables of this program, in their order (16 tables, 132 items).
  static void FillItemMap(COpSsDataMap& items);
  // True when a process of that name is listed in the process directory (its entries'
  // "comm"); entries that vanish while they are read are skipped.
  static bool IsProcessRunning(const std::string& procDir, const std::string& name);
  // The software version: the "version" of the version file, its first line within one
  // record; "unknown" without one.
  static std::string ReadSoftwareVersion();

 private:
  bool PollerBody();

  log4cpp::Category& m_Log;
  IDecoderChip& m_Chip;
  IDemux& m_Demux;
  std::vector<XP::CSharedPtr<IAudioDecoder> >& m_AudioDecoders;
  IVideoDecoder& m_VideoDecoder;
  IVideoOutput& m_VideoOutput;
  IAudioOutput& m_AudioOutput;
  IClosedCaption& m_ClosedCaption;
  OutputManager m_OutputManager;
  CUartAdapter m_Uart;
  COpSsDataMap m_Items;
  std::vector<XP::CSharedPtr<StatusProcessor> > m_Processors;
  XP::CSchedule m_Schedule;
  XP::CThread m_Poller;
  StatusMonitor m_StatusMonitor;
  bool m_VersionAndReadyAgain;
  bool m_StatusClearDone;
  ConfigManager m_ConfigManager;
  HisiAvOpReceiver m_Receiver;
  HisiAvOpSender m_Sender;
  std::atomic<bool> m_Stopping;
  Wait_f m_Wait;
};
