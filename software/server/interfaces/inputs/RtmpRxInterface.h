// RtmpRxInterface: the RTMP input (input source 9, "RTMP"). It pulls an RTMP stream through
// the "ffmpeg" plug-in's Vireo::UrlContainer, which delivers a program map and access
// units, and turns them back into a transport stream of its own (one program, number 4096,
// every PID plus 256) whose mux rate is locked to the measured input rate.
// Sources: settings, change handlers and the start and stop of the container
// (RtmpRxInterface.cpp), the re-multiplexer (RtmpRxInterfaceRemux.cpp), the bitrate
// measurement and the mux-rate lock (RtmpRxInterfaceBitrate.cpp).
//
// Threads: framework threads (change events, transaction end, the selection's contract
// calls), the shared schedule's thread (CalculateBitrate, GetRxBitrate), the container's
// delivery thread (ReceiveProgramMap, ReceiveAu) and the generator's output thread
// (ReceiveTsPacket). m_Mutex (recursive) guards the settings and the receive state; it is
// never held while inputClearBufferState is written (that write runs the selection's
// handlers, which call back in). m_RemuxLock (recursive) guards the sync state and the
// program maps, shared by the delivery thread and the stop path; the stop path never holds
// it while it waits for the container. The packet list is quiescent (XP::CSubscriberList)
// and the bitrate event is cancelled with CancelAndWait, so nothing of ours runs once the
// stop or the destructor has passed them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vireo/AccessUnit.h"
#include "vireo/BitrateCalculator.h"
#include "vireo/Pcr.h"
#include "vireo/Program.h"
#include "vireo/RealTimeStc.h"
#include "vireo/TsPacket.h"
#include "vireo/TsTransportGenerator.h"
#include "vireo/UrlContainer.h"

namespace Talon {
class CServerDataEngine;
}

class RtmpRxInterface : public OpExecuterBase, public InputReceiver, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef std::function<uint64_t()> Clock_t;  // 27 MHz ticks

  static const char* const DB_AUTH_USER;
  static constexpr uint64_t BITRATE_12_MBIT = 12582912;  // 12 x 2^20 bit/s
  static constexpr uint64_t MAX_SYNC_DELTA_SECONDS = 5;
  static constexpr unsigned BITRATE_PERIOD_MS = 2000;
  static constexpr uint64_t MIN_MUX_RATE = 10000000;
  static constexpr uint32_t NO_PID = 0xFFFFFFFF;

  RtmpRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule);
  // With a container of the caller's (null: no plug-in) and the generator on an injected
  // clock without a thread (tests; the clock also stamps the wall time of the STC).
  RtmpRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                  std::shared_ptr<Vireo::UrlContainer> container, Clock_t clock = Clock_t());
  ~RtmpRxInterface() override;
  RtmpRxInterface(const RtmpRxInterface&) = delete;
  RtmpRxInterface& operator=(const RtmpRxInterface&) = delete;

  // Receiver contract.
  void Initialize() override;
  void SetReceiveState(Enable_e state) override;
  Enable_e GetReceiveState() override;
  void UpdateInput(bool force) override;
  void SetLinkStatus(LinkStatus_e link) override;
  void SetLocalIpAddress(const XP::CIpAddress& address) override;
  std::string GetNic() const override;
  void Subscribe(const PacketFunctor_t& functor) override { SubscribeTsPacket(functor); }
  void Unsubscribe(const PacketFunctor_t& functor) override { UnsubscribeTsPacket(functor); }
  uint64_t GetBitrate() override { return GetRxBitrate(); }

  uint64_t GetRxBitrate();
  void SubscribeTsPacket(const PacketFunctor_t& functor) { m_TsDelegate.Subscribe(functor); }
  void UnsubscribeTsPacket(const PacketFunctor_t& functor) { m_TsDelegate.Unsubscribe(functor); }
  std::shared_ptr<Vireo::UrlContainer> GetUrlContainer() const { return m_UrlContainer; }

  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;

  // Re-multiplexing (RtmpRxInterfaceRemux.cpp).
  void ReceiveProgramMap(const std::map<uint32_t, Vireo::Program>& map);
  void ReceiveAu(uint32_t program, uint32_t pid, const Vireo::AccessUnit& au);
  void ReceiveTsPacket(const Vireo::TsPacket& packet, unsigned long long time);
  // An IDR picture after an access unit delimiter (00 00 01 09 F0): NAL type 5, forbidden
  // bit clear, whatever its nal_ref_idc.
  static bool IsIdrFrame(const unsigned char* data, int size);
  static bool IsVideo(Vireo::Program::StreamType_e type);

  // Bitrate (RtmpRxInterfaceBitrate.cpp).
  void CalculateBitrate();
  bool MonitorInputBitrate(uint64_t sample, uint64_t& mean);

  // For tests and the run's status.
  bool IsStarted() const;
  bool IsPrimaryOrBackup() const;
  bool IsBitrateLocked() const { return m_BitrateLocked; }
  uint64_t GetMuxRate() const { return m_MuxRate; }
  bool IsOutputInSync() const { return m_TsOutputInSync.load(); }
  Vireo::TsTransportGenerator& Generator() { return *m_TsGenerator; }
  std::map<uint32_t, Vireo::Program> GetModifiedProgramMap() const;
  uint32_t GetVideoPid() const;

  // End of a transaction that wrote one of its variables (the transaction applier).
  void DoApplySettings(const VarCache&) override;

 private:
  void SetupRtmpReceiveDG();
  void HandleInputEnable(Enable_e state);
  void UpdateUrl(const std::string& url);
  void HandleNicUpdate();
  void SelectNetwork(const std::string& value);
  void UpdateVars();
  void SetNicName(const std::string& name);
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  void PublishAttached(const std::string& label, const std::string& value) const;
  void WriteRestartDecode();

  // Re-multiplexer.
  void CopyAndModifyProgramInfo(const std::map<uint32_t, Vireo::Program>& map);
  void SchedulerCallback(uint32_t pid, const Vireo::AccessUnit& au);
  void TsGeneratorSetUp();
  void TsGeneratorStop();
  void TsGeneratorStart();
  void ClearSync();
  uint64_t Wall27M() const;
  // A line a stream can repeat per unit: at most one a second, with the count held back.
  struct LineLimit_t {
    std::mutex lock;
    bool printed = false;
    uint64_t last = 0;  // us
    uint64_t held = 0;
  };
  void LimitedError(LineLimit_t& limit, const char* text);

  PacketFunctor_t TsPacketFunctor();
  Vireo::UrlContainer::ProgramMapFunctor_t ProgramMapFunctor();
  Vireo::UrlContainer::AccessUnitFunctor_t AccessUnitFunctor();
  Vireo::TsTransportGenerator::PacketFunctor_t GeneratorFunctor();

  std::shared_ptr<Vireo::UrlContainer> m_UrlContainer;
  ReceiverVars m_Vars;
  XP::CSchedule& m_Schedule;
  Talon::COid m_Oid;
  mutable std::recursive_mutex m_Mutex;  // "RtmpRxInterface"

  // Bitrate and lock (schedule thread, but m_RxBitrate).
  Vireo::BitrateCalculator m_BitrateCalculator;
  uint64_t m_LastByteCount = 0;
  XP::CSchedule::CEvent m_BitrateEvent;  // under m_Mutex
  std::atomic<uint64_t> m_RxBitrate{0};
  bool m_BitrateLocked = false;
  uint64_t m_LockedBitrate = 0;
  uint64_t m_MuxRate = 0;
  uint32_t m_BitrateTolerance = 1000000;
  uint32_t m_BitrateDriftLimit = 4000000;
  uint32_t m_MuxRateHeadroom = 6000000;
  uint8_t m_BitrateSampleCount = 5;
  std::deque<uint64_t> m_BitrateSamples;

  // Settings and receive state (under m_Mutex).
  std::string m_Url;
  XP::CIpAddress m_LocalIpAddress;
  std::string m_NicName;
  std::string m_Nic;
  Enable_e m_ReceiveState = static_cast<Enable_e>(0);
  LinkStatus_e m_LinkStatus = static_cast<LinkStatus_e>(0);
  std::string m_OldUrl;
  XP::CIpAddress m_OldLocalIpAddress;
  std::string m_OldNic;
  Enable_e m_OldReceiveState = static_cast<Enable_e>(0);
  LinkStatus_e m_OldLinkState = static_cast<LinkStatus_e>(0);
  bool m_RtmpReceiverIsRun = false;
  bool m_IsPrimaryOrBackup = false;

  // Re-multiplexer (under m_RemuxLock, but the atomics).
  mutable std::recursive_mutex m_RemuxLock;
  std::atomic<bool> m_TsOutputInSync{false};
  std::map<uint32_t, Vireo::Program> m_ProgramMap;
  std::map<uint32_t, Vireo::Program> m_ModifiedProgramMap;
  const uint16_t m_PidOffset = 256;
  const uint16_t m_ProgramNumber = 4096;
  std::shared_ptr<Vireo::RealTimeStc> m_Stc;
  Clock_t m_Clock;
  std::unique_ptr<Vireo::TsTransportGenerator> m_TsGenerator;
  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_TsDelegate;
  uint32_t m_VideoPid = NO_PID;
  Vireo::Pcr m_LastVideoDts;
  Vireo::Pcr m_FirstVideoDts;
  uint64_t m_SyncGraceEnd = 0;
  std::atomic<bool> m_SyncGrace{false};
  std::atomic<bool> m_TsGeneratorRunning{false};
  bool m_StcResetPending = false;
  LineLimit_t m_AudioSyncLine, m_DtsErrorLine;

  log4cpp::Category& m_Log;
};
