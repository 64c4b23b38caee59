// NetworkAdapterOutput: one network adapter's raw frame output (the "pcap" plug-in's
// Vireo::NetOutputIf), bound to the adapter's interface name at construction and again at
// every link-up, with the frames it drops counted and published every 2000 ms as
// networkadapteroutputDroppedPackets (the drops of the period, not a running total).
// Without the "pcap" plug-in it offers no output and does nothing that needs one.
//
// Threads: HandleDroppedPacket on the output's sending thread, CheckInterface on the shared
// schedule's thread, HandleEvent on the framework's threads; the counter is the only state
// they share (an atomic). The destructor waits for a check under way.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vireo/NetOutputIf.h"

namespace Talon {
class CServerDataEngine;
}

class NetworkAdapterOutput : public Talon::IManagedEventSink {
 public:
  static constexpr unsigned int CHECK_PERIOD_MS = 2000;
  static constexpr unsigned long long OUTPUT_TIMEOUT = 10000000;

  NetworkAdapterOutput(Talon::CServerDataEngine& engine, const Talon::COid& adapter, XP::CSchedule& schedule);
  ~NetworkAdapterOutput() override;
  NetworkAdapterOutput(const NetworkAdapterOutput&) = delete;
  NetworkAdapterOutput& operator=(const NetworkAdapterOutput&) = delete;

  // The raw output (still owned here), or none without the "pcap" plug-in.
  Vireo::NetOutputIf* GetOutput() const { return m_output.get(); }

  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleDroppedPacket();
  unsigned long long GetDroppedPackets();
  void CheckInterface();

 private:
  std::string ReadName() const;
  Vireo::NetOutputIf::OverflowFunctor_t DropFunctor();

  Talon::CServerDataEngine& m_engine;
  const Talon::COid m_oid;
  XP::CSchedule& m_schedule;
  std::unique_ptr<Vireo::NetOutputIf> m_output;
  std::atomic<unsigned long long> m_droppedPackets{0};
  XP::CSchedule::CEvent m_checkEvent;
  log4cpp::Category& m_logger;
};
