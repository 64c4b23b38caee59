// SrtTxInterface: the SRT output (output type 2). It owns the "SrtOutput" group, keeps a
// Vireo::SrtOutputConfig_t in step with its settings, and while switched on feeds the FPGA's
// copy of the output stream (TsPacketRxInterface) through a timestamper of its own into an
// SRT output of the "haivision" plug-in's module; every 1000 ms it publishes the
// connection status, the statistics, outputBitrate and outputPresence.
// Sources: settings, turning on and off (SrtTxInterface.cpp); status, statistics and the
// counter reset (SrtTxInterfaceStatus.cpp).
//
// A caller or rendezvous output with remote 0.0.0.0 or port 0 is not configured (one
// warning): Linux would take 0.0.0.0 as the local host.
//
// Threads: the data engine's threads (writes, applies, the output selection's calls),
// serialised by m_Lock (recursive); the schedule's thread (status job); the copy receiver's
// thread (packets through the timestamper, packets-per-datagram counts). The packet path
// takes no lock: it reads the output through an atomic pointer, and turning off removes
// its subscriptions (quiescent lists) and stops the status job (CancelAndWait) before the
// output goes. The count callback, status reads and counter resets reach the output under
// the short m_OutputLock; m_StatsLock serialises publications. m_Lock is never held while the status
// job waits for it (the job only tries it).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CSchedule.h"
#include "CSubscriberList.h"
#include "KestrelTypes.h"
#include "OpExecuterBase.h"
#include "SrtOutputV.h"
#include "SrtTranslate.h"
#include "TsPacketRxInterface.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"
#include "vireo/BitrateCalculator.h"
#include "vireo/SrtModule.h"
#include "vireo/TsRtTimestamper.h"

class NetworkAdapterOutput;
namespace Talon {
class CServerDataEngine;
}

class SrtTxInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  typedef std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> AdapterOutputs_t;
  typedef XP::CFunctor<void(const Vireo::SrtOutputStatus_t&)> StatusFunctor_t;
  static constexpr unsigned int STATUS_PERIOD_MS = 1000;

  SrtTxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, AdapterOutputs_t& outputs,
                 TsPacketRxInterface& copy);
  // With a module of the caller's (tests, the benchmark); null behaves as a missing plug-in.
  SrtTxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, AdapterOutputs_t& outputs,
                 TsPacketRxInterface& copy, std::shared_ptr<Vireo::SrtModule> module);
  ~SrtTxInterface() override;
  SrtTxInterface(const SrtTxInterface&) = delete;
  SrtTxInterface& operator=(const SrtTxInterface&) = delete;

  void Initialize();
  void InitializeSrtOutput(unsigned int unused);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);

  void SetOutputState(Enable_e state);
  void UpdateSrtOutput() { UpdateSrtTransmit(false); }
  void UpdateSrtTransmit(bool force);
  std::string GetNic() const;
  void SetNic(const std::string& nic);
  void SetLocalIpAddress(const XP::CIpAddress& address);

  // Packet path (the copy receiver's thread) and its count.
  void SendSrtPacketTs(const Vireo::TsPacket& packet, unsigned long long timestamp);
  void SetTpPerPacket(const unsigned int& count);

  // Status (the schedule's thread) and the counter reset.
  void UpdateSrtOutputStatus();
  void UpdateSrtOutputStatistics(const Vireo::SrtOutputStatus_t& status);
  void ResetStatistics();

  // For tests and the run.
  Vireo::SrtOutputConfig_t GetConfig() const;
  bool IsDirty() const;
  bool HasOutput() const { return m_OutputPtr.load() != nullptr; }
  Enable_e GetOutputState() const;

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupSrtOutputDG();
  void ApplyLocalPortRule();
  void CountReset();
  void TurnOn();
  void TurnOff();
  // Configure the output from the record, unless a caller or rendezvous has no remote.
  void ConfigureOutput(Vireo::SrtTsOutput& output);
  bool RemoteMissing() const;
  unsigned int PacketsToSend() const;
  std::string ReadText(const std::string& label, const Talon::COid& instance) const;
  void Publish(const std::string& label, const std::string& value, const Talon::COid& instance) const;
  TsPacketRxInterface::PacketFunctor_t StamperFunctor();
  TsPacketRxInterface::CountFunctor_t CountFunctor();
  Vireo::TsRtTimestamper::StampedFunctor_t SendFunctor();
  StatusFunctor_t StatisticsFunctor();
  XP::CFunctor<void()> StatusJob();

  Talon::CServerDataEngine& m_Engine;
  XP::CSchedule& m_Schedule;
  Talon::COid m_Oid;
  bool m_ConfigChanged = false;
  Enable_e m_OutputState = ENABLE_DISABLED;
  uint32_t m_PacketPerFrame = 0;
  std::atomic<uint32_t> m_PacketPerFrameNow{0};
  std::atomic<bool> m_PacketPerFrameAuto{false};
  bool m_PacketsChanged = false;
  std::atomic<uint32_t> m_ConnectionStatus{0};
  uint32_t m_LocalPortMode = MODE_AUTO;
  uint16_t m_ManualLocalPort = 0;
  AdapterOutputs_t& m_NetworkAdapterOutputs;
  TsPacketRxInterface& m_TsPacketRx;
  log4cpp::Category& m_Log;
  std::string m_Nic;
  XP::CSchedule::CEvent m_StatusEvent;
  Vireo::TsRtTimestamper m_Timestamper;
  Vireo::BitrateCalculator m_Bitrate;
  std::unique_ptr<Vireo::SrtTsOutput> m_Output;    // changed under m_Lock and m_OutputLock
  std::atomic<Vireo::SrtTsOutput*> m_OutputPtr{nullptr};  // the packet path's view of it
  XP::CSubscriberList<void(const Vireo::SrtOutputStatus_t&)> m_StatusDelegate;
  Vireo::SrtOutputConfig_t m_Config;
  std::shared_ptr<Vireo::SrtModule> m_SrtModule;
  SrtOutputV& m_Validator;  // one for the process: the engine keeps validators for good
  bool m_RemoteWarned = false;
  mutable std::recursive_mutex m_Lock;
  std::mutex m_OutputLock;
  std::mutex m_StatsLock;
};
