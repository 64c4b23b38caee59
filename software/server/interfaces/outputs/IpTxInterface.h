// IpTxInterface: the network MPEG-over-IP output. It drives the FPGA's transmit channel of
// eth0 or eth1 (connector 0 or 1) from the "MpegIpTx" and "MpegIpTxFec" settings: each
// programming (UpdateTx) switches both channels off, writes every field, the FEC under
// reset, and switches the chosen channel on again (a unicast destination only once the
// receiver monitor has found its MAC). Every 2000 ms it publishes the destination mode,
// the receiver's MAC and state, and, while MPEG over IP is the output type, the FPGA's
// output bit rate and presence.
// Sources: settings and handlers (IpTxInterface.cpp), programming (IpTxInterfaceProgram.cpp),
// status (IpTxInterfaceStatus.cpp).
//
// Threads: the start-up thread (construction, Initialize); framework threads (writes,
// change events, transaction ends, SetOutputState); m_schedule's thread (UpdateStatus);
// "MoniterScheduler" (UpdateDstMacAddress). m_mutex (recursive) guards m_streamInfo,
// m_updateNeeded, m_receiverLost, m_receiverConfig and the status event handle; it is never
// held while this object writes to the data engine (its own writes of mpegiptxNic come
// back to it as change events), and never while the destructor waits for the status event
// or the monitor's discovery. Lock order: m_mutex, then the monitor's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "CSchedule.h"
#include "HwTypes.h"
#include "IMemAdapter.h"
#include "KestrelTypes.h"
#include "MoipFpgaHal.h"
#include "OpExecuterBase.h"
#include "ReceiverMonitor.h"
#include "SrtTranslate.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

namespace Talon {
class CServerDataEngine;
}

class IpTxInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr uint32_t RECEIVER_FOUND_PERIOD_MS = 180000;
  static constexpr uint32_t RECEIVER_SEARCH_PERIOD_MS = 2000;
  static constexpr unsigned int STATUS_PERIOD_MS = 2000;
  static constexpr unsigned int DEFAULT_TS_PACKETS = 7;

  struct TxStreamSettings_t {
    uint32_t sourceIpMode = 0;
    uint32_t tsPacketsMode = 0;
    uint32_t sourceMacMode = 0;
    uint32_t outputEnable = 0;
    XP::CIpAddress destinationIp;
    uint16_t destinationPort = 0;
    XP::CIpAddress sourceIp;
    uint32_t sourcePort = 0;
    uint32_t tsPackets = 0;
    uint32_t encapsulation = 0;
    XP::CMacAddress sourceMac;
    XP::CMacAddress destinationMac;
    std::string nicOid;
    XP::CIpAddress nicIp;
    XP::CMacAddress nicMac;
    std::string nicName;
    uint32_t fecState = 0;
    uint8_t fecColumns = 0;
    uint8_t fecRows = 0;
    uint32_t fecBlockAlignment = 0;
  };
  struct TxStreamInfo_t {
    TxStreamSettings_t applied;
    TxStreamSettings_t pending;
  };
  // What one status pass publishes, taken under the lock and written without it.
  struct StatusSnapshot_t {
    IpStreamMode_e addressMode = IP_STREAM_MODE_UNICAST;
    Status_e receiverState = STATUS_ALARM;
    bool macKnown = false;
    XP::CMacAddress destinationMac;
  };

  IpTxInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule);
  // With the receiver monitor's resolver of the caller's (tests), set before the first
  // programming.
  IpTxInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule,
                const ReceiverMonitor::Resolver_t& resolver);
  ~IpTxInterface() override;
  IpTxInterface(const IpTxInterface&) = delete;
  IpTxInterface& operator=(const IpTxInterface&) = delete;

  void Initialize();
  void SetOutputState(Enable_e state);

  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;

  unsigned int GetActiveInputType() const;
  InputId_e GetActiveInputId() const;
  MoipFpgaHal::PortSelection_e GetIpInputSelectPort() const;
  bool GetValues(const Talon::CParam& request, Talon::CParam& result) const;

  XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& address);
  void UpdateDstMacAddress(const XP::CMacAddress& mac);
  void UpdateStatus();

  // For tests and the status of the run.
  TxStreamInfo_t GetStreamInfo() const;
  bool IsUpdateNeeded() const;
  ReceiverMonitor& GetReceiverMonitor() { return m_receiverMonitor; }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupDG();
  void UpdateVars();
  void UpdateTx();
  void StartReceiverMonitor();  // under m_mutex
  void StopReceiverMonitor();   // under m_mutex
  void SelectStreamIdMonitor();
  // The adapter at instance into pending (name, address, MAC); the address subscription
  // moves from the applied adapter to it. Under m_mutex.
  void TakeAdapter(const std::string& instance, const std::string& name, const std::string& address);
  StatusSnapshot_t TakeStatusSnapshot() const;
  unsigned int AutoTsPackets() const;
  std::string ReadText(const std::string& label, const Talon::COid& instance) const;
  std::string ReadByName(const std::string& fullName) const;
  void Publish(const std::string& label, const std::string& value);
  ReceiverMonitor::MacFunctor_t MacFunctor();
  XP::CFunctor<void()> StatusFunctor();

  MoipFpgaHal m_moipFpgaHal;
  Talon::CServerDataEngine& m_engine;
  log4cpp::Category& m_logger;
  TxStreamInfo_t m_streamInfo;
  bool m_updateNeeded = false;
  Talon::COid m_oid;
  XP::CSchedule& m_schedule;
  XP::CSchedule::CEvent m_statusEvent;
  ReceiverMonitor m_receiverMonitor;
  ReceiverMonitor::ReceiverMonitorConfig_t m_receiverConfig;
  // Set when the monitor reports the receiver lost; the channel keeps its last MAC, but the
  // status says "not found" until a receiver answers again.
  bool m_receiverLost = false;
  mutable std::recursive_mutex m_mutex;
};
