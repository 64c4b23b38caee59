// MpegIpReceive: the software receiver of MPEG transport streams over UDP or RTP (input
// source 2, "MPEG/IP"), multicast with an IGMP source filter or unicast. It turns the
// MpegIpRx settings into the socket input's configuration, starts and stops the input,
// hands every received packet to its subscribers and publishes the receive status.
// Sources: settings and UpdateInput here (MpegIpReceive.cpp), the IGMP source list and
// the adapter's IGMP version (MpegIpReceiveIgmp.cpp), the status pass and counters
// (MpegIpReceiveStatus.cpp).
//
// Threads: framework threads (writes, row handlers, transaction end, change events),
// InputInterface's callers, the shared schedule's thread (status pass) and the socket
// input's receive thread (packets, IP status). m_Lock (recursive) guards the settings,
// the states and UpdateInput; it is never held while this object writes to the data
// engine, because a write of inputClearBufferState runs InputInterface's handlers, which
// call back in. Packets go through an XP::CSubscriberList: no lock and no allocation per
// packet, and a functor is never called once its Unsubscribe has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CSchedule.h"
#include "CSubscriberList.h"
#include "InputReceiver.h"
#include "KestrelTypes.h"
#include "MpegIpSocketIo.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"
#include "vireo/RtpCorrector.h"
#include "vireo/TsInputIp.h"
#include "vireo/TsPacket.h"

namespace Talon {
class CServerDataEngine;
class CRowS;
}  // namespace Talon

class MpegIpReceive : public OpExecuterBase, public InputReceiver, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(unsigned long long)> BitrateFunctor_t;
  typedef XP::CFunctor<void(const Vireo::TsInputIp::IpStatus_t&)> IpStatusFunctor_t;

  // 60 Mbit/s, the megabit counted as 1048576 bit/s.
  static constexpr uint64_t BITRATE_1_MBIT = 1048576;
  static constexpr uint64_t BITRATE_60_MBIT = 60 * BITRATE_1_MBIT;
  static constexpr unsigned STATUS_PERIOD_MS = 2000;
  static constexpr unsigned CONFIGURE_ATTEMPTS = 3;

  MpegIpReceive(Talon::CServerDataEngine& engine, XP::CSchedule& schedule);
  // With a socket input of the caller's (tests).
  MpegIpReceive(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, std::unique_ptr<MpegIpSocketIo> socket);
  ~MpegIpReceive() override;
  MpegIpReceive(const MpegIpReceive&) = delete;
  MpegIpReceive& operator=(const MpegIpReceive&) = delete;

  void Initialize() override;
  void SetupDG();
  bool GetValues(const Talon::CParam& request, Talon::CParam& result) const;
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void UpdateVars();
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateInput(bool force) override;
  void Start();
  void Stop();

  // Receiver contract.
  void SetReceiveState(Enable_e state) override;
  void SetInputSrcState(Enable_e state);
  Enable_e GetInputSrcState();
  Enable_e GetReceiveState() override { return GetInputSrcState(); }
  void SetLinkStatus(LinkStatus_e link) override;
  void SetNic(const std::string& nic);
  std::string GetNic() const override;
  void SetNicIpAddress(const XP::CIpAddress& address);
  void SetLocalIpAddress(const XP::CIpAddress& address) override { SetNicIpAddress(address); }
  uint64_t GetBitrate() override { return GetRxBitrate(); }
  void SetStreamMode(IpStreamMode_e mode);
  void SetDestinationIp(const XP::CIpAddress& address);
  void SetDestinationPort(unsigned short port);
  void HandleFecState(Enable_e state);

  void Subscribe(const PacketFunctor_t& functor) override { m_Packets.Subscribe(functor); }
  void Unsubscribe(const PacketFunctor_t& functor) override { m_Packets.Unsubscribe(functor); }
  void SubscribeStatus(const BitrateFunctor_t& functor) { m_BitrateStatus.Subscribe(functor); }
  void UnsubscribeStatus(const BitrateFunctor_t& functor) { m_BitrateStatus.Unsubscribe(functor); }
  void SubscribeIpStatus(const IpStatusFunctor_t& functor) { m_IpStatus.Subscribe(functor); }
  void UnsubscribeIpStatus(const IpStatusFunctor_t& functor) { m_IpStatus.Unsubscribe(functor); }
  // Packet callback of the socket input.
  void PutTsPacket(const Vireo::TsPacket& packet) { m_Packets(packet); }

  // Selection getters, as InputInterface's.
  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // IGMP source list and version.
  void SetIgmpFilterMode(IgmpFilterMode_e mode);
  static Vireo::IpPayloadReceive::IgmpFilterMode_e Translate(IgmpFilterMode_e mode);
  void SendIgmpReport();
  void AddIgmpFilterIp(const XP::CIpAddress& address);
  void RemoveIgmpFilterIp(const XP::CIpAddress& address);
  static XP::CIpAddress InstToIp(const Talon::COid& instance);
  IgmpVersion_e GetNicIgmpVer(std::string nic) const;

  // Status.
  void UpdateStatus();
  void UpdateIpStatus(const Vireo::TsInputIp::IpStatus_t& status);
  uint64_t GetRxBitrate();
  Vireo::RtpCorrector::RtpCounters_t GetRtpStatus();
  Vireo::TsInputIpSocket::FecStatus_t GetFecStatus();
  void ResetRtpCounters();
  void UpdateBitrateStatus();
  static IpEncapsulation_e Translate(Vireo::TsInputIp::Encapsulation_e encapsulation);

  // Row handlers of the IGMP source list.
  void InitRow(const std::string& label, const Talon::COid& listInstance, const Talon::COid& rowInstance,
               Talon::CParam& values) override;
  void RecordRowCreate(Talon::CRowS& row, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void RecordRowDestroy(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void ExecuteRowDestroy(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

  // For tests and the status of the run.
  Vireo::IpPayloadReceive::IpConfig_t GetConfig() const;
  bool IsDirty() const;
  bool IsRunning() const;
  MpegIpSocketIo& Socket() { return *m_Socket; }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  std::string ReadText(const std::string& label, const Talon::COid& instance) const {
    return m_Vars.ReadText(label, instance);
  }
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  void ResetCounters();                                      // counters and their stamp
  void ReportDroppedDatagrams();

  std::unique_ptr<MpegIpSocketIo> m_Socket;
  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_Packets;
  XP::CSubscriberList<void(unsigned long long)> m_BitrateStatus;
  XP::CSubscriberList<void(const Vireo::TsInputIp::IpStatus_t&)> m_IpStatus;  // offered, never raised

  mutable std::recursive_mutex m_Lock;
  bool m_DirtyFlag = false;
  ReceiveState m_State;  // the receive state and link, wanted and applied
  IpStreamMode_e m_StreamMode = IP_STREAM_MODE_MULTICAST;
  XP::CIpAddress m_NicIpAddress;
  XP::CIpAddress m_DestinationIp;
  Vireo::IpPayloadReceive::IpConfig_t m_Config;
  XP::CSchedule& m_Schedule;
  bool m_FecEnabled = false;
  ReceiverVars m_Vars;
  Enable_e m_InputSrcState = static_cast<Enable_e>(0);
  XP::CSchedule::CEvent m_StatusEvent;
  std::atomic<uint32_t> m_PacketsPerIpPacket{0};
  std::atomic<uint32_t> m_Encapsulation{0};
  Vireo::RtpCorrector::RtpCounters_t m_RtpSnapshot;
  bool m_ClearBufferRequest = false;
  bool m_Running = false;          // the socket input was started and not stopped since
  bool m_ConfigureFailed = false;  // the last configuration was refused; retried by the status pass
  Vireo::TsInputIpSocket::Counters_t m_DropsReported;  // status thread only
  log4cpp::Category& m_Log;
};
