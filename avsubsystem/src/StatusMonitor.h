// Status reporting: once started, a forced poll of every processor (audio, chip, video),
// then a poll every 2000 ms as a one-shot event that each poll re-arms (a slow poll delays
// the next). Everything runs on "poller" (the configuration pass starts and stops it), so
// there is no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <vector>

#include "CSchedule.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "StatusProcessor.h"

class StatusMonitor : private XP::CUncopyable {
 public:
  static const unsigned m_PollingIntervals[1];

  StatusMonitor(std::vector<XP::CSharedPtr<StatusProcessor> >& processors, XP::CSchedule& schedule);
  ~StatusMonitor();

  void StartReporting();
  void ProcessStatusPolling();
  void StopReporting();
  void ClearStatus();
  void UpdateStatus();

 private:
  void Poll(bool force);

  log4cpp::Category& m_Log;
  std::vector<XP::CSharedPtr<StatusProcessor> >& m_Processors;
  XP::CSchedule& m_Schedule;
  XP::CSchedule::CEvent m_Events[1];
};
