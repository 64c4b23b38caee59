// HlsRxInterface: the HLS input (input source 7, "HLS"). It owns the HlsRx settings, keeps
// a Vireo::HlsInputConfig_t in step with them, makes the HLS reader of the "ffmpeg" plug-in
// at its first activation, and hands each packet the reader produces, through a bounded
// queue and its pacing thread, to its packet subscribers (the input selection subscribes the
// timestamper while HLS is active). In push mode an encoder pushes to the unit's web server
// and the reader reads the pushed playlist back from a local URL.
// Sources: settings, change handlers and the reader's life (HlsRxInterface.cpp), the packet
// path and the rate (HlsRxInterfacePacing.cpp), the push folders and their cleaning
// (HlsRxInterfacePush.cpp), the reader's status and variant list (HlsRxInterfaceStatus.cpp).
//
// Threads: framework threads (writes, transaction ends, change events), the input
// selection's callers and the shared schedule's thread (GetRxBitrate), the reader's output
// thread (PutTsPacket), "HLS-ProcessPackets" (the pacing thread) and the data-engine thread
// of m_Schedule (the 2000 ms status event). m_Lock (recursive) serialises UpdateInput,
// Start/Stop and the setters and guards the settings, states and profile fields; it is never
// held while this object writes to the data engine (a write of inputClearBufferState runs
// the input selection's handlers, which call back in). Pacing and rate fields are atomics or
// belong to one thread. The packet subscriber list is quiescent (XP::CSubscriberList).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CMessageQueue.h"
#include "CSchedule.h"
#include "CSubscriberList.h"
#include "CThread.h"
#include "HlsTranslate.h"
#include "InputReceiver.h"
#include "KestrelTypes.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "talon/CDbThread.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"
#include "vireo/HlsTsInput.h"
#include "vireo/TsBitrateCalculator.h"
#include "vireo/TsPacket.h"

namespace Talon {
class CServerDataEngine;
}

class HlsRxInterface : public OpExecuterBase, public InputReceiver, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(unsigned long long)> StatusFunctor_t;
  typedef XP::CFunctor<void(const std::string&)> UrlFunctor_t;

  static constexpr uint64_t BITRATE_1_MBIT = 1048576;
  static const uint64_t HLS_QUEUE_SIEZ_1_MBIT;  // 697 packets per second at 1 Mbit/s
  static constexpr uint32_t HLS_MAX_INPUT_RATE = 20;
  static constexpr uint32_t HLS_QUEUE_CACHE_TIME = 6;
  static const uint32_t HLS_MAX_QUEUE_SIZE;  // 83,640 packets
  static constexpr int64_t THREAD_SCHEDULE_TORERANCE_TIME = 100000;
  static constexpr uint64_t BITRATE_20_MBIT = 20971520;
  static constexpr int64_t REBASE_WINDOW_US = 3000000;
  static constexpr int64_t DTS_DISCONTINUITY_90K = 270000;
  static constexpr uint64_t RATE_PACKETS = 5000;
  static constexpr uint64_t RATE_PERIOD_US = 1000000;
  static constexpr unsigned PROFILE_PERIOD_MS = 2000;

  // What the tests put in place of the plug-in, the clock and the pacing sleep.
  struct Hooks_t {
    std::function<Vireo::HlsTsInput*()> makeReader;  // default: the "ffmpeg" plug-in's
    std::function<uint64_t()> now;                   // default: XP::Time::GetTicks1M
    // Sleeps us microseconds unless woken; default: a timed wait that UpdateInput and Stop
    // end early.
    std::function<void(uint64_t us)> sleep;
  };

  HlsRxInterface(Talon::CServerDataEngine& engine, const std::string& mediaPath, Hooks_t hooks = Hooks_t());
  ~HlsRxInterface() override;
  HlsRxInterface(const HlsRxInterface&) = delete;
  HlsRxInterface& operator=(const HlsRxInterface&) = delete;

  void Initialize() override;
  void UpdateVars();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleTalonEvent(Talon::TalonEvent_e event) override;
  void UpdateInput(bool force) override;
  void Start();
  void Stop();

  // Receiver contract.
  void SetReceiveState(Enable_e state) override;
  Enable_e GetReceiveState() override { return GetInputSrcState(); }
  Enable_e GetInputSrcState();
  void SetLinkStatus(LinkStatus_e link) override;
  void SetLocalIpAddress(const XP::CIpAddress& address) override;
  std::string GetNic() const override;
  void Subscribe(const PacketFunctor_t& functor) override { m_TsDelegate.Subscribe(functor); }
  void Unsubscribe(const PacketFunctor_t& functor) override { m_TsDelegate.Unsubscribe(functor); }
  uint64_t GetBitrate() override { return GetRxBitrate(); }
  void SubscribeInputStatus(const StatusFunctor_t& f) { m_InputStatusDelegate.Subscribe(f); }
  void UnsubscribeInputStatus(const StatusFunctor_t& f) { m_InputStatusDelegate.Unsubscribe(f); }
  void SubscribeUrlStatus(const UrlFunctor_t& f) { m_UrlStatusDelegate.Subscribe(f); }
  void UnsubscribeUrlStatus(const UrlFunctor_t& f) { m_UrlStatusDelegate.Unsubscribe(f); }

  // Settings.
  void SetInputSrcState(Enable_e state);
  void SetNic(const std::string& nic);
  void SetMode(Vireo::HlsMode_e mode);
  void SetUrl(const std::string& url);
  void SetDiscoveryTimeout(unsigned ms);
  void SetDecryptionMode(Vireo::HlsCryptoMode_e mode);
  void SetDecryptionKey(const std::string& key);
  void UpdateProfile(const std::string& url);

  std::string GetUrl() const;
  Vireo::HlsMode_e GetHlsMode() const;
  Vireo::HlsInputConfig_t GetConfig() const;
  bool IsDirty() const;
  bool HasReader() const;
  bool IsHlsInputSrc() const { return m_IsHlsInputSrc.load(); }

  // Selection getters, as the input selection's.
  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // Packet path and rate (HlsRxInterfacePacing.cpp).
  void PutTsPacket(const Vireo::TsPacket& packet);
  bool ProcessPackets();
  // False when the packet is to be dropped (the configuration changed during its wait).
  bool WaitTimeToSend(const Vireo::TsPacket& packet);
  void SetControlOutputRateByVireo(bool control);
  bool GetPrimaryTimelineDts90k(const Vireo::TsPacket& packet, long long& dts) const;
  void HandleBitrateDiscontinuity(const Vireo::TsPacket& packet);
  void UpdateInputBitrate(const Vireo::TsPacket& packet);
  void ResetBitrateStats();
  uint64_t GetRxBitrate();
  static Status_e RateStatus(uint64_t bitrate) { return bitrate <= BITRATE_20_MBIT ? STATUS_NORMAL : STATUS_ALARM; }
  int GetTimedPid() const;
  bool GetControlOutputRateByVireo() const { return m_ControlOutputRateByVireo.load(); }
  size_t GetQueuedCount() { return m_PacketQueue.GetMessageCount(); }

  // Push folders and cleaning (HlsRxInterfacePush.cpp).
  void CreateHlsPushDir();
  void DeleteHlsPushDir();
  bool CleanUnusedStreamFiles(const Vireo::HlsInputStatus_t& status);
  bool GetPathFromUrl(const std::string& url, std::string& relativePath, std::string& folder) const;
  bool ParseMediaPlaylist(const std::string& path, std::string prefix, std::vector<std::string>& segments) const;
  bool GetAllFilesInPath(std::string directory, std::string prefix, std::vector<std::string>& files) const;
  void CleanPlayedFile();
  // The folder (below the media root) that a push URL's path names: the live form's
  // ".hls/live.7", the gateway form's "gateway.7"; empty for any other.
  static std::string PushFolderOf(const std::string& folder, const Talon::COid& instance);

  // Status and profiles (HlsRxInterfaceStatus.cpp).
  Vireo::HlsInputStatus_t GetHlsStatus();
  std::vector<Vireo::HlsInputProfile_t> GetProfileList();
  void UpdateHlsInputStatus();
  void UpdateHlsInputStatus(const Vireo::HlsInputStatus_t& status);
  void UpdateHlsProfileListStatus();
  void UpdateProfileList(const std::vector<Vireo::HlsInputProfile_t>& list, const Talon::COid& instance,
                         const Vireo::HlsInputStatus_t& status);
  void ClearProfileList(const Talon::COid& instance);

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupDG();
  std::string PushUrl(bool liveForm) const;
  void ApplyUrlRule(bool liveForm, bool raise);
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  std::shared_ptr<Vireo::HlsTsInput> Reader() const;
  PacketFunctor_t PacketFunctor();
  void BumpGeneration();
  void MicroSleep(uint64_t us);
  uint64_t Now() const;
  void TrackPid(const std::string& label);
  bool DeleteBelow(const std::string& folder, const std::string& name) const;

  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_TsDelegate;
  XP::CSubscriberList<void(const std::string&)> m_UrlStatusDelegate;
  XP::CSubscriberList<void(unsigned long long)> m_InputStatusDelegate;
  ReceiverVars m_Vars;
  Hooks_t m_Hooks;
  bool m_DirtyFlag = false;
  ReceiveState m_State;  // receive state and link, wanted and applied
  Enable_e m_InputSrcState = ENABLE_DISABLED;
  Vireo::HlsInputConfig_t m_InputConfig;
  PluginSlot<Vireo::HlsTsInput> m_HlsInput;
  std::vector<Vireo::HlsInputProfile_t> m_Profiles;
  std::string m_Nic;
  const std::string m_MediaPath;
  std::string m_Url;
  const std::string m_GatewayFolder;
  const std::string m_GatewayName;
  Vireo::HlsMode_e m_Mode = Vireo::HlsModePull;
  bool m_LiveForm = false;  // the push URL's form in force
  XP::CIpAddress m_LocalIpAddress;
  std::string m_Profile;
  uint32_t m_ProfileIndex = 0;
  XP::CSchedule m_Schedule;
  XP::CSchedule::CEvent m_ProfileEvent;
  std::vector<std::string> m_PrevSegments, m_CurSegments;  // on the schedule's thread

  // Pacing (the pacing thread, re-based from others through m_TimelineReset).
  std::atomic<bool> m_TimelineReset{true};
  int64_t m_TimeOffset = 0;
  std::atomic<bool> m_ControlOutputRateByVireo{true};
  std::atomic<int> m_VideoPid{0}, m_AudioPid{0};
  std::atomic<uint64_t> m_Generation{0};
  std::mutex m_SleepLock;
  std::condition_variable m_SleepCv;
  std::atomic<bool> m_Stopping{false};  // the reader's callback stops waiting for room

  XP::CMessageQueue<Vireo::TsPacket> m_PacketQueue;
  const uint32_t m_MaxQueueCount;
  // Rate: counted on the pacing thread at the hand-over; reset from any thread through
  // m_ResetRate, which the pacing thread honours before its next count.
  Vireo::TsBitrateCalculator m_BitrateCalculator;
  std::atomic<uint64_t> m_RxBitrate{0};
  uint64_t m_PacketCount = 0;
  uint64_t m_RateSince = 0;
  int64_t m_LastDts90k = -1;
  std::atomic<bool> m_ResetRate{false};
  std::atomic<bool> m_IsHlsInputSrc{false};
  log4cpp::Category& m_Log;
  mutable std::recursive_mutex m_Lock;
  XP::CThread m_ProcessThread;
  Talon::CDbThread m_ScheduleThread;
};
