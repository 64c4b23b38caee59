// MpegIpTransmit: the internal MPEG-over-IP transmitter. Every packet the server's
// real-time timestamper hands to SendMpegIpPacketTs is packed, 7 to a datagram, into
// Ethernet/IPv4/UDP frames for 227.11.22.33:1234 and injected through eth1's raw output
// (NetworkAdapterOutput); the FPGA's internal receive port takes the stream in there.
// Its configuration is fixed by Initialize and follows only eth1's address. Stage chain:
// timestamp calculator -> encapsulator -> frame dropper -> real-time scheduler -> time
// impairer -> raw output; with restamping off (as set up) the encapsulator's frames go
// straight to the raw output and the three stages in between carry nothing. The settings
// handler, FEC, jitter, drop and pause setters are what the class offers; nothing in the
// server calls them.
//
// Threads: SendMpegIpPacketTs on the feeding receiver's thread (no lock: one mode test, one
// byte count, one call into the encapsulator; the mode and receiver state are atomics);
// Initialize, HandleEvent and the setters on framework threads; UpdateMacAddress on
// "MoniterScheduler"; UpdateConfigState on the thread that configures the raw output.
// m_settingsLock (recursive) serialises the configuration changes of those threads; it is
// never held while the raw output reports its state (m_nicOutput is an atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CIpAddress.h"
#include "CMacAddress.h"
#include "CSchedule.h"
#include "KestrelTypes.h"
#include "HwTypes.h"
#include "OpExecuterBase.h"
#include "ReceiverMonitor.h"
#include "SrtTranslate.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vireo/BitrateCalculator.h"
#include "vireo/EncapConfig_t.h"
#include "vireo/FrameDropper.h"
#include "vireo/NetOutputIf.h"
#include "vireo/NetRealTimeScheduler.h"
#include "vireo/NetTimeImpairer.h"
#include "vireo/TsNetEncapsulator.h"
#include "vireo/TsPacket.h"
#include "vireo/TsTimestampCalculator.h"

class NetworkAdapterOutput;
namespace Talon {
class CServerDataEngine;
}

// FEC of a transmit stream: 1 off, 2 columns only, 3 rows and columns.
enum FecTransmission_e : int { FEC_TRANSMISSION_OFF = 1, FEC_TRANSMISSION_COLUMNS = 2, FEC_TRANSMISSION_BOTH = 3 };
// Jitter shape of the impairment setter: 1 square, 2 triangle, 3 sine.
enum JitterShape_e : int { JITTER_SHAPE_SQUARE = 1, JITTER_SHAPE_TRIANGLE = 2, JITTER_SHAPE_SINE = 3 };

namespace Impairment {
Vireo::NetTimeImpairer::Shape_e Translate(JitterShape_e shape);
}

class MpegIpTransmit : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  typedef std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> AdapterOutputs_t;
  typedef XP::CFunctor<void(unsigned int)> BitrateFunctor_t;
  typedef XP::CFunctor<void(IpStreamMode_e)> IpModeFunctor_t;
  typedef XP::CFunctor<void(const XP::CMacAddress&)> MacFunctor_t;

  static constexpr uint32_t RECEIVER_FOUND_PERIOD_MS = 180000;
  static constexpr uint32_t RECEIVER_SEARCH_PERIOD_MS = 2000;

  MpegIpTransmit(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, AdapterOutputs_t& outputs);
  ~MpegIpTransmit() override;
  MpegIpTransmit(const MpegIpTransmit&) = delete;
  MpegIpTransmit& operator=(const MpegIpTransmit&) = delete;

  void Initialize();
  void SetupDG();

  // Packet path.
  void SendMpegIpPacketTs(const Vireo::TsPacket& packet, unsigned long long timestamp);
  void SendPacketTs(const Vireo::TsPacket& packet, unsigned long long timestamp);
  void SendPacket(const Vireo::TsPacket& packet);

  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);

  // Settings.
  void SetNic(const std::string& name, Vireo::NetOutputIf* output, const XP::CMacAddress& mac,
              const XP::CIpAddress& address);
  std::string GetNic() const;
  void SetTsPacketsPerIpPacket(unsigned char count);
  void SetTsPacketsPerIpPacketAuto(bool automatic);
  void SetTsPacketsPerIpPacketNow(unsigned int count);
  void SetSourceIpMode(const ModeAutoManual_e& mode);
  void SetSourceIp(const XP::CIpAddress& address);
  void SetSourcePort(unsigned short port);
  void SetDestinationIpAddress(const XP::CIpAddress& address);
  void SetDestinationPort(unsigned short port);
  void SetEncapsulationMode(const Vireo::IpEncapsulation_e& encapsulation);
  void SetFecTransmissionMode(const FecTransmission_e& mode);
  void SetFecRows(unsigned char rows);
  void SetFecCols(unsigned char columns);
  void SetSsrc(unsigned int ssrc);
  void SetSourceMac(XP::CMacAddress mac);
  void SetSourceMacMode(const ModeAutoManual_e& mode);
  void SetUseLastTimestamp(bool useLast);
  void SetRestampTs(bool restamp);
  void SetOutputBitrate(unsigned int bitrate);
  unsigned int GetOutputBitrate() const { return m_outputBitrate.load(); }
  void UpdateSelectedNicSourceIp(const XP::CIpAddress& address);

  // Impairment and pacing.
  void SetJitterState(const Enable_e& state);
  void SetJitterShape(const JitterShape_e& shape);
  void SetJitterPeriod(unsigned int period);
  void SetJitterAmplitude(unsigned int amplitude);
  void DropIpPacketNow();
  void SetPacketDropState(const Enable_e& state);
  void SetPacketDropCount(unsigned int count);
  void SetPacketDropPeriod(unsigned int period);
  void SetPauseState(bool pause);
  void ScheduleFrames(bool on);

  // Application and state.
  void ResetOutput(bool force);
  bool IsOutputDirty() const;
  void SetOutputState(Enable_e state);
  void UpdateMpegIpStatus();
  void UpdateIpMode();
  void StartReceiverMonitor();
  void StopReceiverMonitor();

  // Callbacks.
  void UpdateMacAddress(const XP::CMacAddress& mac);
  void UpdateConfigState(Vireo::NetOutputIf::ConfigState_e state);
  void UpdateReceiverMacStatus(const XP::CMacAddress& mac);

  void SubscribeBitrateStatus(const BitrateFunctor_t& f) { m_bitrateStatus += f; }
  void UnsubscribeBitrateStatus(const BitrateFunctor_t& f) { m_bitrateStatus -= f; }
  void SubscribeIpModeStatus(const IpModeFunctor_t& f) { m_ipModeStatus += f; }
  void UnsubscribeIpModeStatus(const IpModeFunctor_t& f) { m_ipModeStatus -= f; }
  void SubscribeMacStatus(const MacFunctor_t& f) { m_macStatus += f; }
  void UnsubscribeMacStatus(const MacFunctor_t& f) { m_macStatus -= f; }

  XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& address);

  // For tests and the status of the run.
  Vireo::EncapConfig_t GetEncapConfig() const;
  Vireo::NetOutputIf* GetLinkedOutput() const { return m_nicOutput.load(); }
  IpStreamMode_e GetIpMode() const { return static_cast<IpStreamMode_e>(m_ipMode.load()); }
  int GetReceiverState() const { return m_receiverState.load(); }
  bool IsRestamping() const { return m_restampTs; }
  bool IsScheduling() const { return m_scheduleFrames; }
  Vireo::NetTimeImpairer::Config_t GetJitterConfig() const;
  Vireo::FrameDropper::Config_t GetDropConfig() const;
  ReceiverMonitor& GetReceiverMonitor() { return m_receiverMonitor; }
  Vireo::TsNetEncapsulator& GetEncapsulator() { return m_encapsulator; }
  Vireo::BitrateCalculator& GetBitrateCalculator() { return m_bitrateCalculator; }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  typedef XP::CFunctor<void(const Vireo::EthFrame&)> FrameFunctor_t;
  FrameFunctor_t OutputFunctor(Vireo::NetOutputIf* output) const;
  Vireo::NetOutputIf::ConfigStateFunctor_t ConfigStateFunctor();
  ReceiverMonitor::MacFunctor_t MacFunctor();
  FrameFunctor_t DropperFunctor();
  void UnlinkOutput(Vireo::NetOutputIf* output);
  void Publish(const char* label, const std::string& value);
  bool IsUnicastDestination() const;  // under m_settingsLock

  XP::CDelegate<void(unsigned int)> m_bitrateStatus;
  XP::CDelegate<void(IpStreamMode_e)> m_ipModeStatus;
  XP::CDelegate<void(const XP::CMacAddress&)> m_macStatus;
  Talon::CServerDataEngine& m_engine;
  XP::CSchedule& m_schedule;
  XP::CSchedule::CEvent m_statusEvent;
  AdapterOutputs_t& m_networkAdapterOutputs;
  Talon::COid m_oid;
  std::atomic<int> m_ipMode{0};
  std::atomic<int> m_receiverState{0};
  Vireo::BitrateCalculator m_bitrateCalculator;
  Vireo::TsNetEncapsulator m_encapsulator;
  Vireo::EncapConfig_t m_encapConfig;
  Vireo::NetRealTimeScheduler m_scheduler;
  Vireo::FrameDropper m_frameDropper;
  Vireo::NetTimeImpairer m_timeImpairer;
  Vireo::TsTimestampCalculator m_timestampCalculator;
  std::atomic<Vireo::NetOutputIf*> m_nicOutput{nullptr};
  ReceiverMonitor m_receiverMonitor;
  ReceiverMonitor::ReceiverMonitorConfig_t m_receiverConfig;
  bool m_encapChanged = false;
  bool m_nicChanged = false;
  bool m_bitrateChanged = false;
  uint8_t m_fecRows = 0;
  uint8_t m_fecColumns = 0;
  int m_fecMode = 0;
  int m_sourceMacMode = 0;
  XP::CMacAddress m_nicMac;
  XP::CMacAddress m_manualMac;
  int m_sourceIpMode = 0;
  XP::CIpAddress m_nicIp;
  XP::CIpAddress m_manualIp;
  unsigned int m_tsPacketsPerIpPacket = 0;
  bool m_tsPacketsPerIpPacketAuto = false;
  unsigned int m_tsPacketsPerIpPacketNow = 7;
  bool m_tsPacketsChanged = false;
  std::atomic<unsigned int> m_outputBitrate{0};
  bool m_scheduleFrames = true;
  bool m_restampTs = true;
  bool m_jitterChanged = false;
  Vireo::NetTimeImpairer::Config_t m_jitterConfig;
  bool m_dropChanged = false;
  Vireo::FrameDropper::Config_t m_dropConfig;
  mutable std::recursive_mutex m_settingsLock;
  log4cpp::Category& m_logger;
};
