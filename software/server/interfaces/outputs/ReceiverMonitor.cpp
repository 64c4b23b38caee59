// ReceiverMonitor: see ReceiverMonitor.h.
#include "ReceiverMonitor.h"

#include "vireo/NetAddress.h"

namespace {

XP::CFunctor<bool()> ScheduleBody(XP::CSchedule* schedule) {
  return XP::INTERNAL::GetFunctorFactory(&XP::CSchedule::ProcessSchedule)
      .Bind<&XP::CSchedule::ProcessSchedule>(schedule);
}

}  // namespace

// The thread body is bound to m_schedule before the member exists; the thread only starts
// running it at Run, once the schedule is built.
ReceiverMonitor::MonitorScheduler::MonitorScheduler()
    : XP::CThread(ScheduleBody(&m_schedule), "MoniterScheduler", XP::CThread::GetPriority()), m_schedule() {
  Run();
}

// m_schedule is destroyed before the XP::CThread base, so the thread running it is cancelled here,
// while the schedule still exists.
ReceiverMonitor::MonitorScheduler::~MonitorScheduler() { Cancel(); }

ReceiverMonitor::MonitorScheduler& ReceiverMonitor::MonitorScheduler::Instance() {
  static MonitorScheduler sharedScheduler;
  return sharedScheduler;
}

// All jobs share one thread, so a look-up that blocks in one monitor delays the discoveries of the
// others.
XP::CSchedule::CEvent ReceiverMonitor::MonitorScheduler::AddEvent(const XP::CFunctor<void()>& job, unsigned int ms) {
  return m_schedule.AddEvent(job, ms, true);
}

ReceiverMonitor::ReceiverMonitor()
    : m_resolver(&Vireo::ArpMacAddressFromIpAddress),
      m_logger(log4cpp::Category::getInstance("kestrel.receivermonitor")) {
  // Zero stands for "no receiver", so a receiver that is absent from the start is not reported as
  // a change.
  m_lastMac.Set("000000000000");
}

// The scheduled event is bound to this object, so it has to be cancelled, and a run under way
// finished, before the members go.
ReceiverMonitor::~ReceiverMonitor() { StopAndWait(); }

void ReceiverMonitor::StopAndWait() {
  XP::CSchedule::CEvent event;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_running.store(false);
    event = m_discoveryEvent;
  }
  // The wait uses a copy of the handle outside the lock. A discovery under way takes m_mutex
  // itself, so waiting with the lock held would deadlock.
  event.CancelAndWait();
}

void ReceiverMonitor::Subscribe(const MacFunctor_t& functor) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_subscribers += functor;
}

void ReceiverMonitor::Unsubscribe(const MacFunctor_t& functor) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_subscribers -= functor;
}

void ReceiverMonitor::SetResolver(const Resolver_t& resolver) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_resolver = resolver;
}

ReceiverMonitor::ReceiverMonitorConfig_t ReceiverMonitor::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_config;
}

// A running monitor is stopped and started around the change, so its event is rebuilt from the new
// search period. A stopped one just stores the configuration and stays stopped.
void ReceiverMonitor::Configure(const ReceiverMonitorConfig_t& config) {
  const bool wasRunning = m_running.load();
  if (wasRunning) Stop();
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_config = config;
    // Zero again, so the first receiver found after a reconfiguration is always reported.
    m_lastMac.Set("000000000000");
  }
  if (wasRunning) Start();
}

void ReceiverMonitor::Start() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A second Start keeps the existing event and its timing.
  if (m_running.load()) return;
  // Set before the event exists, because a discovery that finds the flag false returns without
  // looking anything up.
  m_running.store(true);
  Reschedule(m_config.searchPeriodMs);
}

void ReceiverMonitor::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_running.load()) return;
  // Cancels without waiting, since a subscriber may call Stop from within the very discovery being
  // cancelled. That run sees m_running false afterwards and does not reschedule.
  m_discoveryEvent.Cancel();
  m_running.store(false);
}

// The old event is cancelled before its handle is overwritten; otherwise both would keep firing
// and the old one could no longer be reached.
void ReceiverMonitor::Reschedule(uint32_t periodMs) {
  m_discoveryEvent.Cancel();
  m_discoveryEvent = MonitorScheduler::Instance().AddEvent(
      XP::INTERNAL::GetFunctorFactory(&ReceiverMonitor::SendReceiverDiscovery)
          .Bind<&ReceiverMonitor::SendReceiverDiscovery>(this),
      periodMs);
}

void ReceiverMonitor::SendReceiverDiscovery() {
  if (!m_running.load()) return;
  ReceiverMonitorConfig_t config;
  Resolver_t resolver;
  {
    // Working on copies lets Configure or SetResolver run during the look-up; the new values take
    // effect at the next discovery.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    config = m_config;
    resolver = m_resolver;
  }
  // The look-up may block (bounded by the resolver); no lock is held meanwhile.
  const XP::CMacAddress mac = resolver(config.receiverIp, config.nicName);

  XP::CDelegate<void(const XP::CMacAddress&)> subscribers;
  bool changed;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    changed = mac != m_lastMac;
    // The list is copied so that the calls below run unlocked, and a subscriber can change
    // subscriptions while it is being gone through.
    if (changed) subscribers = m_subscribers;
  }
  if (changed) {
    subscribers(mac);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lastMac = mac;
  }

  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A subscriber may have stopped the monitor: a stopped monitor stays stopped.
  if (!m_running.load()) return;
  // The period changes just when the receiver appears or disappears. With search 1000 and found
  // 10000, the first valid answer moves the event to 10000, further valid answers leave it alone,
  // and the first invalid one moves it back to 1000. A different but valid address is reported
  // above without touching the period.
  if (!m_found.load() && mac.IsValid()) {
    m_found.store(true);
    Reschedule(m_config.foundPeriodMs);
  } else if (m_found.load() && !mac.IsValid()) {
    m_found.store(false);
    Reschedule(m_config.searchPeriodMs);
  }
}
