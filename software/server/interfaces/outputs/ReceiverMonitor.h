// ReceiverMonitor: finds the MAC address of a unicast receiver by ARP on a named adapter and
// keeps watching it: every searchPeriodMs while the receiver is not found, every
// foundPeriodMs once it is, calling its subscribers whenever the answer differs from the
// last one reported (all zero when the receiver stops answering).
//
// Threads: every monitor's discovery and subscriber calls run on the process's one
// "MoniterScheduler" thread; Configure, Start, Stop and the subscriptions come from the
// owners' threads and from inside a subscriber. m_mutex (recursive) guards m_config,
// m_lastMac, m_subscribers and the event handle; it is never held while the resolver or
// the subscribers run, so a subscriber may Stop, Configure and Start this same monitor.
// m_running and m_found are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CFunctor.h"
#include "CIpAddress.h"
#include "CMacAddress.h"
#include "CSchedule.h"
#include "CThread.h"

class ReceiverMonitor {
 public:
  struct ReceiverMonitorConfig_t {
    XP::CIpAddress receiverIp;
    std::string nicName;
    uint32_t foundPeriodMs = 0;
    uint32_t searchPeriodMs = 0;
  };
  typedef XP::CFunctor<void(const XP::CMacAddress&)> MacFunctor_t;
  // The address look-up; Vireo::ArpMacAddressFromIpAddress unless a test sets another.
  typedef std::function<XP::CMacAddress(const XP::CIpAddress&, const std::string&)> Resolver_t;

  // The shared schedule thread of all monitors, built on first use, ended at process exit.
  class MonitorScheduler : public XP::CThread {
   public:
    static MonitorScheduler& Instance();
    XP::CSchedule::CEvent AddEvent(const XP::CFunctor<void()>& job, unsigned int ms);

   private:
    MonitorScheduler();
    ~MonitorScheduler() override;
    XP::CSchedule m_schedule;
  };

  ReceiverMonitor();
  // Does not stop the monitor (the owner calls Stop and Unsubscribe first); it only waits
  // for a discovery under way on the scheduler's thread.
  ~ReceiverMonitor();
  ReceiverMonitor(const ReceiverMonitor&) = delete;
  ReceiverMonitor& operator=(const ReceiverMonitor&) = delete;

  void Subscribe(const MacFunctor_t& functor);
  void Unsubscribe(const MacFunctor_t& functor);

  void Configure(const ReceiverMonitorConfig_t& config);
  void Start();
  void Stop();
  // Stop, then wait for a discovery under way on the scheduler's thread (owners' destructors).
  void StopAndWait();
  void SendReceiverDiscovery();

  void SetResolver(const Resolver_t& resolver);
  bool IsRunning() const { return m_running.load(); }
  bool IsFound() const { return m_found.load(); }
  ReceiverMonitorConfig_t GetConfig() const;

 private:
  void Reschedule(uint32_t periodMs);  // under m_mutex

  XP::CDelegate<void(const XP::CMacAddress&)> m_subscribers;
  ReceiverMonitorConfig_t m_config;
  std::atomic<bool> m_running{false};
  XP::CSchedule::CEvent m_discoveryEvent;
  XP::CMacAddress m_lastMac;
  mutable std::recursive_mutex m_mutex;  // "MonitorScheduler"
  std::atomic<bool> m_found{false};
  Resolver_t m_resolver;  // under m_mutex
  log4cpp::Category& m_logger;
};
