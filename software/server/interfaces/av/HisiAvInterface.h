// HisiAvInterface: the controller's end of the link to the A/V SoC. It owns the serial
// endpoint on "/dev/ttyUL2", declares the decoder groups (whose settings and actions reach
// the SoC through the operation mapping of SsOpInterface), queues every received operation
// for its receive thread, watches the heartbeat, asks the SoC to report ready until it
// does, configures it when it is ready, and sends the service items, the status clear and
// the upgrade request for the other control objects.
//
// Threads:
//  - framework request threads: ExecuteOp, HandleTalonEvent (transaction end), HandleEvent
//    (changes of hisisystemReady and hisiUpgradeStatus);
//  - "UART Px" (the endpoint's): HandleCommOp, which only queues (m_rxQueue, bounded);
//  - "Hisi Rx" (m_rxThread): ReceiveThread and, from it, the status path and the ready
//    configuration; the only user of m_heartBeatCount;
//  - "hisichipstatus": the watchdog (m_dogCounter, atomic, also set by "Hisi Rx");
//  - "checkhisiready": the ready check (m_checkReady and its re-arm hold, atomic);
//  - the service selector's and the input selection's threads: UpdateDecodeServiceInfo,
//    ClearDecodeStatus.
// Every sender writes through SendOpToSS on its own thread; the endpoint serialises frames.
// Stop (also run by the destructor) unregisters from the framework and the link and ends
// every thread before any member goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "CMsgQ.h"
#include "CThread.h"
#include "link/CUartAdapter.h"
#include "SsOpInterface.h"
#include "vidformat/VideoFormatBase.h"
#include "talon/CDbThread.h"

namespace Talon {
class CTalonServer;
}

class HisiAvInterface : public SsOpInterface {
 public:
  // What the looping threads sleep on. The real one is XP::CThread::Sleep, which a stop
  // interrupts; a test gives a clock of its own.
  class ISleeper {
   public:
    virtual ~ISleeper() = default;
    // False when the sleep was cut short: the thread is to end its pass.
    virtual bool Sleep(unsigned ms) = 0;
    // Cuts every current and later sleep short (called when the interface stops).
    virtual void Interrupt() {}
  };
  // Seams for tests: null members mean the real clock and the serial port.
  struct Seams_t {
    ISleeper* sleeper = nullptr;
    CommBus* link = nullptr;
  };

  static constexpr unsigned kRxQueueLimit = 4096;    // received operations waiting for "Hisi Rx"
  static constexpr unsigned kSendAttempts = 3;       // writes of one operation before it is given up
  static constexpr unsigned kSendRetryMs = 100;
  static constexpr unsigned kFirstCountdownSec = 100;
  static constexpr unsigned kCountdownSec = 30;
  static constexpr unsigned kReprogramWaitSec = 80;
  static constexpr unsigned kCheckReadyPeriodSec = 4;
  static constexpr uint32_t kOldManualFormat = 0x2D01E022;  // 720x480i 4x3 29.97 of the older identifier

  HisiAvInterface(Talon::CServerDataEngine& engine, bool uhd4kDecodingAvail, bool playbackRecordingAvail,
                  bool ac3DecodingAvail, unsigned audioCountAnalog, unsigned audioDecodeCount,
                  unsigned audioSdiGroupCount);
  HisiAvInterface(Talon::CServerDataEngine& engine, bool uhd4kDecodingAvail, bool playbackRecordingAvail,
                  bool ac3DecodingAvail, unsigned audioCountAnalog, unsigned audioDecodeCount,
                  unsigned audioSdiGroupCount, const Seams_t& seams);
  ~HisiAvInterface() override;

  void Initialize(Talon::CTalonServer& server);
  void StartReceive();
  void PauseReceive();
  // Unregisters from the framework and the link and ends every thread; idempotent.
  void Stop();

  // One decoder service item: Set opId at index [1], then a TransactionEnd.
  void UpdateDecodeServiceInfo(unsigned opId, unsigned char value);
  void UpdateDecodeServiceInfo(unsigned opId, unsigned short value);
  void UpdateDecodeServiceInfo(unsigned opId, const std::string& value);
  void ClearDecodeStatus();
  void SetHisiUpgrade();
  void HandleStartup();
  void SendAllHisiParamsToHisiSs();

  // Thread bodies (true: run again) and the watchdog's action.
  bool ReceiveThread();
  bool ChipStatusThread();
  bool CheckHisiReady();
  void ReprogramSubsystem();

  using SsOpInterface::HandleTalonEvent;
  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void SendSettingToSs(CMappedBase* item, const Talon::CParam& value) override;
  void SendOpToSS(SsOp& op) override;
  void HandleCommOp(XP::CSharedPtr<SsOp> op) override;
  virtual void HandleTalonEvent(int event, const std::string& text, const Talon::COid& inst);
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;

  // Received operations dropped because the queue was full.
  uint64_t GetDroppedOpCount() const { return m_rxDropped.load(); }
  int GetDogCounter() const { return m_dogCounter.load(); }
  bool IsCheckingReady() const { return m_checkReady.load(); }

 private:
  // Data groups (HisiAvDataGroups.cpp), called only by the constructor.
  void SetUpHisiSystemDg();
  void SetupHisiAvDataGroups();
  void InitializeManualFormat();
  void AddFormats(bool, bool, bool, bool, bool uhd4kDecodingAvail);
  void AddFormat(VideoFormatBase::Resolution_e resolution, VideoFormatBase::ScanType_e scan,
                 VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate,
                 const Talon::COid& listInstance, bool secondVidOutputAvail);
  void AddAudio(unsigned audioCountAnalog, unsigned audioDecodeCount, unsigned audioSdiGroupCount,
                bool audioOffsetAvail, bool audioSrvDiscreteAvail, bool twoSdiAudioSets, bool ac3DecodingAvail);
  void Publish(const std::string& label, const Talon::COid& inst, const std::string& value);

  // The ready report and the heartbeat (receive thread).
  void HandleReady();
  void HandleHeartBeat();
  // Asks the SoC to report ready again, the first request after holdSec seconds; a check
  // already running keeps its rhythm.
  void RearmCheckReady(unsigned holdSec);
  bool Sleep(unsigned ms);
  void SendDirect(unsigned opId, unsigned char value);

  CUartAdapter m_uart;
  XP::CMsgQ<XP::CSharedPtr<SsOp>> m_rxQueue;
  Talon::CDbThread m_rxThread;
  XP::CThread m_chipStatusThread;
  Talon::COid m_statusOid;
  std::atomic<int32_t> m_dogCounter;
  uint32_t m_heartBeatCount;
  std::atomic<bool> m_checkReady;
  XP::CThread m_checkReadyThread;
  bool m_uhd4kDecodingAvail;
  bool m_playbackRecordingAvail;
  bool m_ac3DecodingAvail;
  uint32_t m_audioCountAnalog;
  uint32_t m_audioDecodeCount;
  uint32_t m_audioSdiGroupCount;
  log4cpp::Category& m_log;
  ISleeper* m_sleeper;
  CommBus& m_link;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_stopped{false};
  std::atomic<uint64_t> m_rxDropped{0};
  std::atomic<int64_t> m_lastDropLogMs{-1000000};
  std::atomic<int> m_checkReadyHold{0};  // seconds before the first request of a re-armed check; -1: none
};
