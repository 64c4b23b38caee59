// ZltpRxInterface: the ZLTP input (input source 10, "WRB-Server"). It owns the ZltpInput
// settings, keeps a Vireo::ZltpInputConfig_t in step with them, makes and destroys the
// receiver of the "verrin-in" plug-in, and hands each received packet to its packet
// subscribers. Unlike the SRT input it applies its settings once, at the end of each
// transaction (DoApplySettings); a counter reset alone applies nothing.
// Sources: settings, change handlers and UpdateInput (ZltpRxInterface.cpp), statistics,
// alarms, bitrate and counter reset (ZltpRxInterfaceStatus.cpp), the maps (ZltpTranslate).
//
// Threads: the thread building the server (Initialize), framework threads (writes, change
// events, transaction ends), the input selection's callers and the shared schedule's thread
// (status poll, rate check, bitrate feed), and the receiver's thread (packets, counts).
// m_Lock (recursive) serialises UpdateInput and the setters and guards the settings and
// states; it is never held while this object writes to the data engine. The receiver sits
// in a PluginSlot: status reads take a shared reference under its short lock. m_StatsLock
// serialises publications (poll and counter reset) and m_PrevLost. The subscriber lists are
// quiescent (XP::CSubscriberList): a subscriber is never called once removed.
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
#include "ZltpTranslate.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"
#include "vireo/TsPacket.h"
#include "vireo/ZltpTsInput.h"

namespace Talon {
class CServerDataEngine;
}

class ZltpRxInterface : public OpExecuterBase, public InputReceiver, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(uint64_t)> BitrateFunctor_t;
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;
  typedef XP::CFunctor<void(const Vireo::ZltpInputStatus_t&)> StatusFunctor_t;
  // A new receiver, or null when there is no plug-in; the default asks "verrin-in".
  typedef std::function<Vireo::ZltpTsInput*()> Creator_t;

  static constexpr uint64_t BITRATE_30_MBIT = 31457280;  // 30 x 2^20 bit/s
  static constexpr unsigned BITRATE_PERIOD_MS = 2000;

  ZltpRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, Creator_t creator = Creator_t());
  ~ZltpRxInterface() override;
  ZltpRxInterface(const ZltpRxInterface&) = delete;
  ZltpRxInterface& operator=(const ZltpRxInterface&) = delete;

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
  uint64_t GetBitrate() override { return GetZltpInputBitrate(); }
  bool HasStatistics() const override { return true; }
  bool CountsTpPer() const override { return true; }
  void SubscribeTpPer(const CountFunctor_t& functor) override { SubscribeTpPerZltp(functor); }
  void UnsubscribeTpPer(const CountFunctor_t& functor) override { UnsubscribeTpPerZltp(functor); }
  void UpdateTpPer(unsigned int count) override { UpdateTpPerZltp(count); }
  void UpdateInputStatus() override { UpdateZltpInputStatus(); }
  void SubscribeTpPerZltp(const CountFunctor_t& functor) { m_TpPerZltpDelegate.Subscribe(functor); }
  void UnsubscribeTpPerZltp(const CountFunctor_t& functor) { m_TpPerZltpDelegate.Unsubscribe(functor); }
  void SubscribeInputStatus(const BitrateFunctor_t& functor) { m_InputStatusDelegate.Subscribe(functor); }
  void UnsubscribeInputStatus(const BitrateFunctor_t& functor) { m_InputStatusDelegate.Unsubscribe(functor); }
  void SubscribeZltpStatus(const StatusFunctor_t& functor) { m_ZltpStatusDelegate.Subscribe(functor); }
  void UnsubscribeZltpStatus(const StatusFunctor_t& functor) { m_ZltpStatusDelegate.Unsubscribe(functor); }
  // The receiver's packet callback.
  void PutTsPacket(const Vireo::TsPacket& packet) { m_TsDelegate(packet); }

  // Settings.
  void SetMode(Vireo::ZltpMode_e mode);
  void SetConnectMode(Vireo::ZltpConnectMode_e mode);
  void SetRemoteIpAddress(const XP::CIpAddress& address);
  void SetRemotePort(uint16_t port);
  void SetConnectionTimeout(uint32_t ms);
  void SetAuthorization(Vireo::ZltpAuthorization_e authorization);
  void SetEncryptionMode(Vireo::ZltpEncryptionMode_e mode);
  void SetKey(const std::string& key);
  void SetBufferTime(uint32_t ms);
  void SetNicBandWidth(uint32_t kbits);
  void SetSockRcvBuffer(uint32_t size);
  void SetInterfaceName(const std::string& name);
  void SetSerialNumber(const std::string& serial);

  // Selection getters, as the input selection's.
  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // Statistics.
  void UpdateZltpInputStatus();
  Vireo::ZltpInputStatus_t GetStatus();
  void UpdateZltpInputStatisticsStatus(const Vireo::ZltpInputStatus_t& status);
  void ResetStatistics();
  uint64_t GetZltpInputBitrate();
  // 1 up to BITRATE_30_MBIT, 2 above.
  static Status_e RateStatus(uint64_t bitrate) { return bitrate <= BITRATE_30_MBIT ? STATUS_NORMAL : STATUS_ALARM; }
  void UpdateBitrateStatus();
  void UpdateTpPerZltpStatus(unsigned int count);
  void UpdateTpPerZltp(unsigned int count) { m_TpPerZltp.store(count); }

  // For tests and the status of the run.
  Vireo::ZltpInputConfig_t GetConfig() const;
  bool IsDirty() const;
  bool HasReceiver() const;
  bool IsSelected() const { return m_ZltpSelected.load(); }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupZltpInputDG();
  void CountReset();
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  std::shared_ptr<Vireo::ZltpTsInput> CurrentInput() const { return m_ZltpInput.Current(); }
  void TearDownInput();
  void SetUpInput();
  void ConfigureInput();
  template <class R>
  friend ReceiverSteps_t StepsOf(R& r);
  bool RemoteMissing() const;
  PacketFunctor_t PacketFunctor();
  CountFunctor_t CountFunctor();
  XP::CFunctor<void()> BitrateJob();
  ReceiverVars::AdapterHooks_t AdapterHooks();

  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_TsDelegate;
  XP::CSubscriberList<void(uint64_t)> m_InputStatusDelegate;
  XP::CSubscriberList<void(const Vireo::ZltpInputStatus_t&)> m_ZltpStatusDelegate;  // never raised
  XP::CSubscriberList<void(unsigned int)> m_TpPerZltpDelegate;
  ReceiverVars m_Vars;
  XP::CSchedule& m_Schedule;
  Creator_t m_Creator;
  bool m_ConfigDirty = false;
  ReceiveState m_State;                          // the receive state and link, wanted and applied
  PluginSlot<Vireo::ZltpTsInput> m_ZltpInput;    // set up and torn down under m_Lock
  Vireo::ZltpInputConfig_t m_Config;
  std::string m_Nic;
  uint64_t m_PrevLost = 0;  // under m_StatsLock
  std::atomic<uint32_t> m_TpPerZltp{0};
  XP::CSchedule::CEvent m_BitrateEvent;
  std::atomic<bool> m_ZltpSelected{false};
  log4cpp::Category& m_Log;
  mutable std::recursive_mutex m_Lock;
  std::mutex m_StatsLock;
};
