// SrtRxInterface: the SRT input (input source 6, "SRT"). It owns the SrtInput settings,
// keeps a Vireo::SrtInputConfig_t in step with them, makes and destroys the receiver of
// the "haivision" plug-in's SRT module, and hands each received packet to its packet
// subscribers (the input selection subscribes the timestamper while SRT is active).
// Sources: settings, change handlers and UpdateInput (SrtRxInterface.cpp), statistics,
// alarms, bitrate and counter reset (SrtRxInterfaceStatus.cpp).
//
// Threads: the thread building the server (Initialize), framework threads (writes, change
// events), the input selection's callers and the shared schedule's thread (status poll,
// rate check, bitrate feed), and the receiver's thread (packets, packets-per-message).
// m_Lock (recursive) serialises UpdateInput and the setters and guards the settings and
// states; it is never held while this object writes to the data engine (a write of
// inputClearBufferState runs the input selection's handlers, which call back in).
// The receiver sits in a PluginSlot: status reads take a shared reference under its short
// lock and never wait for a Configure. m_StatsLock serialises publications
// (poll and counter reset) and the previous counts. The packet and count subscriber lists
// are quiescent (XP::CSubscriberList): a subscriber is never called once removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CSchedule.h"
#include "CSubscriberList.h"
#include "InputReceiver.h"
#include "KestrelTypes.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "SrtInputV.h"
#include "SrtTranslate.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"
#include "vireo/SrtModule.h"
#include "vireo/TsPacket.h"

namespace Talon {
class CServerDataEngine;
}

class SrtRxInterface : public OpExecuterBase, public InputReceiver, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(uint64_t)> BitrateFunctor_t;
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;
  // Host name to IPv4 address; the default asks getaddrinfo (tests give their own).
  typedef std::function<bool(const std::string& host, XP::CIpAddress& out)> Resolver_t;

  static constexpr uint64_t BITRATE_30_MBIT = 31457280;  // 30 x 2^20 bit/s
  static constexpr unsigned BITRATE_PERIOD_MS = 2000;

  SrtRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule);
  // With a module of the caller's (tests); null behaves as a missing plug-in.
  SrtRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, std::shared_ptr<Vireo::SrtModule> module,
                 Resolver_t resolver = Resolver_t());
  ~SrtRxInterface() override;
  SrtRxInterface(const SrtRxInterface&) = delete;
  SrtRxInterface& operator=(const SrtRxInterface&) = delete;

  void Initialize() override;
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void UpdateVars();
  void UpdateInput(bool force) override;
  void Start();
  void Stop();

  // Receiver contract.
  void SetReceiveState(Enable_e state) override;
  Enable_e GetReceiveState() override;
  void SetLinkStatus(LinkStatus_e link) override;
  void SetLocalIpAddress(const XP::CIpAddress& address) override;
  std::string GetNic() const override;
  void SetNic(const std::string& nic);
  void Subscribe(const PacketFunctor_t& functor) override { m_TsDelegate.Subscribe(functor); }
  void Unsubscribe(const PacketFunctor_t& functor) override { m_TsDelegate.Unsubscribe(functor); }
  uint64_t GetBitrate() override { return GetSrtInputBitrate(); }
  bool HasStatistics() const override { return true; }
  bool CountsTpPer() const override { return true; }
  void SubscribeTpPer(const CountFunctor_t& functor) override { SubscribeTpPerSrt(functor); }
  void UnsubscribeTpPer(const CountFunctor_t& functor) override { UnsubscribeTpPerSrt(functor); }
  void UpdateTpPer(unsigned int count) override { UpdateTpPerSrt(count); }
  void UpdateInputStatus() override { UpdateSrtInputStatus(); }
  void SubscribeTpPerSrt(const CountFunctor_t& functor) { m_TpPerSrtDelegate.Subscribe(functor); }
  void UnsubscribeTpPerSrt(const CountFunctor_t& functor) { m_TpPerSrtDelegate.Unsubscribe(functor); }
  void SubscribeInputStatus(const BitrateFunctor_t& functor) { m_InputStatusDelegate.Subscribe(functor); }
  void UnsubscribeInputStatus(const BitrateFunctor_t& functor) { m_InputStatusDelegate.Unsubscribe(functor); }
  // The receiver's packet callback.
  void PutTsPacket(const Vireo::TsPacket& packet) { m_TsDelegate(packet); }

  // Settings.
  void SetCallMode(Vireo::SrtCallMode_e mode);
  void SetRemoteIpAddress(const XP::CIpAddress& address);
  void SetRemotePort(uint16_t port);
  void SetStreamId(const std::string& streamId);
  void SetLocalPortMode(ModeAutoManual_e mode);
  void SetLocalPort(uint16_t port);
  void SetDiscoveryTimeout(uint32_t ms);
  void SetPassphrase(const std::string& passphrase);
  void SetLatency(uint32_t ms);
  bool GetIpAddressByHost(const std::string& host, XP::CIpAddress& out) const;

  // Selection getters, as the input selection's.
  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // Statistics.
  void UpdateSrtInputStatus();
  Vireo::SrtInputStatus_t GetStatus();
  void UpdateSrtInputStatisticsStatus(const Vireo::SrtInputStatus_t& status);
  void ResetStatistics();
  uint64_t GetSrtInputBitrate();
  // 1 up to BITRATE_30_MBIT, 2 above.
  static Status_e RateStatus(uint64_t bitrate) { return bitrate <= BITRATE_30_MBIT ? STATUS_NORMAL : STATUS_ALARM; }
  void UpdateBitrateStatus();
  void UpdateTpPerSrtStatus(unsigned int count);
  void UpdateTpPerSrt(unsigned int count) { m_TpPerSrt.store(count); }

  // For tests and the status of the run.
  Vireo::SrtInputConfig_t GetConfig() const;
  bool IsDirty() const;
  bool HasReceiver() const;

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupSrtInputDG();
  void ApplyRemoteHost(const std::string& host);
  void ApplyLocalPortRule();
  void CountReset();
  std::string ReadText(const std::string& label, const Talon::COid& instance) const {
    return m_Vars.ReadText(label, instance);
  }
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  std::shared_ptr<Vireo::SrtTsInput> CurrentInput() const { return m_Input.Current(); }
  void TearDownInput();
  void SetUpInput();
  void ConfigureInput();
  template <class R>
  friend ReceiverSteps_t StepsOf(R& r);
  bool RemoteMissing() const;
  PacketFunctor_t PacketFunctor();
  CountFunctor_t CountFunctor();
  XP::CFunctor<void()> BitrateJob();

  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_TsDelegate;
  XP::CSubscriberList<void(uint64_t)> m_InputStatusDelegate;
  XP::CSubscriberList<void(unsigned int)> m_TpPerSrtDelegate;
  std::shared_ptr<Vireo::SrtModule> m_SrtModule;
  ReceiverVars m_Vars;
  XP::CSchedule& m_Schedule;
  bool m_ConfigDirty = false;
  ReceiveState m_State;                        // the receive state and link, wanted and applied
  PluginSlot<Vireo::SrtTsInput> m_Input;  // set up and torn down under m_Lock
  Vireo::SrtInputConfig_t m_Config;
  uint16_t m_ManualLocalPort = 0;
  std::string m_Nic;
  ModeAutoManual_e m_LocalPortMode = MODE_AUTO;
  uint64_t m_PrevNaks = 0, m_PrevUncorrected = 0, m_PrevLost = 0;  // under m_StatsLock
  std::atomic<uint32_t> m_TpPerSrt{0};
  XP::CSchedule::CEvent m_BitrateEvent;
  std::atomic<bool> m_SrtSelected{false};
  log4cpp::Category& m_Log;
  SrtInputV m_Validator;
  Resolver_t m_Resolver;
  mutable std::recursive_mutex m_Lock;
  std::mutex m_StatsLock;
};
