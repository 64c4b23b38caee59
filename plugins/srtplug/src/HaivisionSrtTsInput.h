// HaivisionSrtTsInput: the plug-in's SRT receiver. One receiving socket at a time; the
// worker "Vireo-HaivSrtIn" connects it as caller, listener or rendezvous, builds a new one
// after every failure (counting reconnections), reads one SRT message at a time into the
// one 1316-byte buffer, drops a message not led by 0x47 and hands the others, stamped with
// the 27 MHz clock, to the extractor, which delivers 188-byte packets to the subscribers.
//
// Threads: the worker (connects, reads, runs every subscriber); callers of Configure,
// Start, Stop, GetStatus and the destructor. m_Mutex guards the members from m_State to
// m_Delivering; the blocking libsrt calls and the hand-over to the extractor are made with
// it released, and CloseSocket under it is what ends a blocked call. m_Delaying is atomic.
// The packets-per-message list is a quiescent subscriber list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CSlice.h"
#include "CSubscriberList.h"
#include "CThread.h"
#include "HaivisionSrtInputSocket.h"
#include "vireo/SrtTsInput.h"
#include "vireo/TsExtractor.h"

class HaivisionSrtTsInput : public Vireo::SrtTsInput {
 public:
  static constexpr unsigned char TS_SYNC_BYTE = 0x47;
  static constexpr unsigned int RECEIVE_BUFFER_SIZE = 1316;
  static constexpr unsigned int CONFIG_DELAY_MS = 5000;
  static constexpr unsigned int RETRY_WAIT_MS = 1000;

  HaivisionSrtTsInput();
  ~HaivisionSrtTsInput() override;

  void Start() override;
  void Stop() override;
  void Configure(const Vireo::SrtInputConfig_t& config) override;
  Vireo::SrtInputStatus_t GetStatus(bool reset) override;
  void SubscribeTpPerSrtPacket(const CountFunctor_t& functor) override;
  void UnsubscribeTpPerSrtPacket(const CountFunctor_t& functor) override;

 private:
  typedef std::unique_lock<std::mutex> Lock_t;

  bool CheckThreadState();
  void CheckClosing(Lock_t& lock);
  void CheckConnectionState(Lock_t& lock);
  void ConnectSocket(Lock_t& lock);
  void CheckPacketState(Lock_t& lock);
  void RecreateSocket();
  void DestroySocket();
  void CloseSocket();
  void CreateSocket(const Vireo::SrtInputConfig_t& config);
  void DelayForConfigChanging(const Vireo::SrtInputConfig_t& config);
  void WaitForConnectionInvalid();
  void PauseThread();
  void WaitForThreadPaused();
  void NotifyAll();
  void DeliverExtracted(const Vireo::TsPacket& packet);
  void ProcessTsExtractorStatus(const Vireo::TsExtractor::TsExtractorStatus_t& status);

  uint32_t m_State = Vireo::SrtConnectionInvalid;
  uint32_t m_Error = Vireo::SrtErrorNone;
  std::unique_ptr<HaivisionSrtInputSocket> m_Socket;
  Vireo::SrtInputConfig_t m_Config;
  uint64_t m_Reconnections = 0;
  std::unique_ptr<XP::CThread> m_Thread;
  uint32_t m_ThreadState = 0;  // 0 running, 1 pause requested, 2 paused
  bool m_Closing = false;
  bool m_Forwarding = false;
  bool m_Delivering = false;
  std::mutex m_Mutex;
  std::condition_variable m_Condition;
  XP::CSlice<unsigned char> m_ReceiveBuffer;
  XP::CSubscriberList<void(unsigned int)> m_TpPerSrtPacket;
  Vireo::TsExtractor m_Extractor;
  std::atomic<bool> m_Delaying{false};
  uint64_t m_Stamp = 0;  // the message being delivered; worker only
};
