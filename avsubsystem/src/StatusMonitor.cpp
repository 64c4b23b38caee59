/*
 * Drives the status processors in vector order, through forced polls on request and unforced ones
 * from a schedule event that re-arms itself.
 */
#include "StatusMonitor.h"

#include "Bound.h"

const unsigned StatusMonitor::m_PollingIntervals[1] = {2000};

StatusMonitor::StatusMonitor(std::vector<XP::CSharedPtr<StatusProcessor> >& processors, XP::CSchedule& schedule)
    : m_Log(log4cpp::Category::getInstance("plover.status")), m_Processors(processors), m_Schedule(schedule) {}

// The pending event is bound to this object, so it must be cancelled before the object goes.
StatusMonitor::~StatusMonitor() { StopReporting(); }

void StatusMonitor::Poll(bool force) {
  for (XP::CSharedPtr<StatusProcessor>& processor : m_Processors) processor->Process(force);
}

void StatusMonitor::StartReporting() {
  m_Log.debug("%s() ", "void StatusMonitor::StartReporting()");
  Poll(true);
  // Without this, a second start would leave the earlier event pending and two self-renewing polls
  // would run side by side.
  m_Events[0].Cancel();
  m_Events[0] = m_Schedule.AddEvent(Bound<&StatusMonitor::ProcessStatusPolling>(this), m_PollingIntervals[0], false);
}

void StatusMonitor::ProcessStatusPolling() {
  Poll(false);
  m_Events[0] = m_Schedule.AddEvent(Bound<&StatusMonitor::ProcessStatusPolling>(this), m_PollingIntervals[0], false);
}

void StatusMonitor::StopReporting() {
  for (XP::CSchedule::CEvent& event : m_Events) event.Cancel();
}

void StatusMonitor::ClearStatus() {
  for (XP::CSharedPtr<StatusProcessor>& processor : m_Processors) processor->Clear();
}

void StatusMonitor::UpdateStatus() { Poll(true); }
