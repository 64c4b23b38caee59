// ZixiRxInterface: the Zixi input (input source 8, "ZIXI"). It owns the ZixiInput settings
// and the ZixiInputRemote list (rows 1 to 8 of instance 8), keeps a Vireo::ZixiInputConfig_t
// in step with them, makes and destroys the receiver of the "zixi-in" plug-in, and hands
// each received packet to its packet subscribers. It acts per write: while Zixi is the
// source of the last selection change, a write that changed a setting clears the input
// buffer and rebuilds the receiver; a counter reset alone does neither.
// Sources: settings, change handlers and UpdateInput (ZixiRxInterface.cpp), statistics,
// alarms, bitrate and counter reset (ZixiRxInterfaceStatus.cpp), the maps (ZixiTranslate).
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
#include "ZixiReceiveCryptoV.h"
#include "ZixiTranslate.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"
#include "vireo/TsPacket.h"
#include "vireo/ZixiTsInput.h"

namespace Talon {
class CServerDataEngine;
}

class ZixiRxInterface : public OpExecuterBase, public InputReceiver, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(uint64_t)> BitrateFunctor_t;
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;
  typedef XP::CFunctor<void(const Vireo::ZixiInputStatus_t&)> StatusFunctor_t;
  // A new receiver, or null when there is no plug-in; the default asks "zixi-in".
  typedef std::function<Vireo::ZixiTsInput*()> Creator_t;

  static constexpr uint64_t BITRATE_30_MBIT = 31457280;  // 30 x 2^20 bit/s

  ZixiRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, Creator_t creator = Creator_t());
  ~ZixiRxInterface() override;
  ZixiRxInterface(const ZixiRxInterface&) = delete;
  ZixiRxInterface& operator=(const ZixiRxInterface&) = delete;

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
  uint64_t GetBitrate() override { return GetRxBitrate(); }
  void UpdateTpPerZixiVar();
  bool HasStatistics() const override { return true; }
  bool CountsTpPer() const override { return true; }
  bool PublishesTpPerVar() const override { return true; }
  void UpdateTpPerVar() override { UpdateTpPerZixiVar(); }
  void SubscribeTpPer(const CountFunctor_t& functor) override { SubscribeTpPerZixi(functor); }
  void UnsubscribeTpPer(const CountFunctor_t& functor) override { UnsubscribeTpPerZixi(functor); }
  void UpdateTpPer(unsigned int count) override { UpdateTpPerZixi(count); }
  void UpdateInputStatus() override { UpdateZixiInputStatus(); }
  void SubscribeTpPerZixi(const CountFunctor_t& functor) { m_TpPerZixiDelegate.Subscribe(functor); }
  void UnsubscribeTpPerZixi(const CountFunctor_t& functor) { m_TpPerZixiDelegate.Unsubscribe(functor); }
  void SubscribeInputStatus(const BitrateFunctor_t& functor) { m_InputStatusDelegate.Subscribe(functor); }
  void UnsubscribeInputStatus(const BitrateFunctor_t& functor) { m_InputStatusDelegate.Unsubscribe(functor); }
  void SubscribeZixiStatus(const StatusFunctor_t& functor) { m_ZixiStatusDelegate.Subscribe(functor); }
  void UnsubscribeZixiStatus(const StatusFunctor_t& functor) { m_ZixiStatusDelegate.Unsubscribe(functor); }
  // The receiver's packet callback.
  void PutTsPacket(const Vireo::TsPacket& packet) { m_TsDelegate(packet); }

  // Settings.
  static constexpr uint32_t MAX_REMOTES = 8;
  void SetStreamId(const std::string& id);
  void SetRemoteId(const std::string& id);
  void SetPassword(const std::string& password);
  void SetIgnoreTlsCertError(bool ignore);
  void SetMaxLatency(uint32_t ms);
  void SetFecOverhead(uint32_t percent);
  void SetDecryptionMode(Vireo::ZixiCryptoMode_e mode);
  void SetDecryptionKey(const std::string& key);
  // Remote n, counted from 1; rows up to n are appended with their defaults; n = 0 or above
  // MAX_REMOTES is ignored (false).
  bool SetRemoteHost(const std::string& host, uint32_t n);
  bool SetRemotePort(uint16_t port, uint32_t n);
  void InsertDefaultRemotes(uint32_t count);

  // Selection getters, as the input selection's.
  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // Statistics.
  void UpdateZixiInputStatus();
  Vireo::ZixiInputStatus_t GetStatus();
  void UpdateZixiInputStatisticsStatus(const Vireo::ZixiInputStatus_t& status);
  void ResetStatistics();
  uint64_t GetRxBitrate();
  // 1 up to BITRATE_30_MBIT, 2 above.
  static Status_e RateStatus(uint64_t bitrate) { return bitrate <= BITRATE_30_MBIT ? STATUS_NORMAL : STATUS_ALARM; }
  void UpdateTpPerZixiStatus(unsigned int count);
  void UpdateTpPerZixi(unsigned int count) { m_TpPerZixi.store(count); }

  // For tests and the status of the run.
  Vireo::ZixiInputConfig_t GetConfig() const;
  bool IsDirty() const;
  bool HasReceiver() const;
  bool IsSelected() const { return m_ZixiSelected.load(); }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void InitializeZixiInputRemote();
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupZixiReceiveDG();
  void CountReset();
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  std::shared_ptr<Vireo::ZixiTsInput> CurrentInput() const { return m_ZixiInput.Current(); }
  void TearDownInput();
  void SetUpInput();
  void ConfigureInput();
  template <class R>
  friend ReceiverSteps_t StepsOf(R& r);
  bool RemoteMissing() const;
  // The final step of every write: selected and changed, clear the buffer and rebuild.
  void ApplyIfSelected();
  PacketFunctor_t PacketFunctor();
  CountFunctor_t CountFunctor();

  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_TsDelegate;
  XP::CSubscriberList<void(uint64_t)> m_InputStatusDelegate;
  XP::CSubscriberList<void(const Vireo::ZixiInputStatus_t&)> m_ZixiStatusDelegate;  // never raised
  XP::CSubscriberList<void(unsigned int)> m_TpPerZixiDelegate;
  ReceiverVars m_Vars;
  XP::CSchedule& m_Schedule;
  Creator_t m_Creator;
  bool m_ConfigDirty = false;
  ReceiveState m_State;                          // the receive state and link, wanted and applied
  PluginSlot<Vireo::ZixiTsInput> m_ZixiInput;    // set up and torn down under m_Lock
  Vireo::ZixiInputConfig_t m_Config;
  std::string m_Nic;
  uint64_t m_PrevDropped = 0, m_PrevNotRecovered = 0;  // under m_StatsLock
  std::atomic<uint32_t> m_TpPerZixi{0};
  std::atomic<bool> m_ZixiSelected{false};
  log4cpp::Category& m_Log;
  ZixiReceiveCryptoV m_Validator;
  mutable std::recursive_mutex m_Lock;
  std::mutex m_StatsLock;
};
