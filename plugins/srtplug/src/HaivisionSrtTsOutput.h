// HaivisionSrtTsOutput: the plug-in's SRT sender. Packets handed to SendPacket are gathered
// into messages of a fixed number of packets (7 at first, at most 7: the one 1316-byte
// buffer) and each full message is sent at once on the feeder's thread. The worker
// "Vireo-HaivSrtOut" connects as caller, listener or rendezvous, checks the connection
// once a second and builds a new socket after every failure.
//
// Threads: the worker; the feeder (SendPacket and the sending); callers of SetTpPerPacket,
// Configure, GetStatus and the destructor. m_Mutex guards the members from m_State to
// m_Closing (a write is made with it held, connect and accept with it released);
// m_GatherLock guards the stitcher, the buffer and the count, and is taken before m_Mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CSlice.h"
#include "CSliceStitcher.h"
#include "CThread.h"
#include "HaivisionSrtOutputSocket.h"
#include "vireo/SrtTsOutput.h"

class HaivisionSrtTsOutput : public Vireo::SrtTsOutput {
 public:
  static constexpr unsigned int MAX_PACKETS_PER_MESSAGE = 7;
  static constexpr unsigned int OUTPUT_BUFFER_SIZE = MAX_PACKETS_PER_MESSAGE * 188;
  static constexpr unsigned int CONFIG_DELAY_MS = 2000;
  static constexpr unsigned int RETRY_WAIT_MS = 1000;

  HaivisionSrtTsOutput();
  ~HaivisionSrtTsOutput() override;

  void SendPacket(const Vireo::TsPacket& packet) override;
  void SetBitrate(unsigned int) override {}
  void Pause(bool) override {}
  void Configure(const Vireo::SrtOutputConfig_t& config) override;
  void SetTpPerPacket(unsigned int count) override;
  Vireo::SrtOutputStatus_t GetStatus(bool reset) override;

 private:
  typedef std::unique_lock<std::mutex> Lock_t;

  XP::CSlice<unsigned char> GetOutputBuffer();
  void SendBuffer(const XP::CSlice<unsigned char>& message, unsigned int missing);
  bool CheckThreadState();
  void CheckClosing(Lock_t& lock);
  void ConnectSocket(Lock_t& lock);
  void RecreateSocket();
  void DestroySocket();
  void CloseSocket();
  void CreateSocket(const Vireo::SrtOutputConfig_t& config);
  void DelayForConfigChanging(const Vireo::SrtOutputConfig_t& config);
  void WaitForConnectionInvalid();
  void SleepThread();
  void WaitForThreadSleeped();
  void RunThread();
  void PauseThread();
  void WaitForThreadPaused();
  void NotifyAll();
  XP::CFunctor<void(const XP::CSlice<unsigned char>&, unsigned int)> SendBufferFunctor();

  uint32_t m_State = Vireo::SrtConnectionInvalid;
  uint32_t m_Error = Vireo::SrtErrorNone;
  std::unique_ptr<HaivisionSrtOutputSocket> m_Socket;
  Vireo::SrtOutputConfig_t m_Config;
  uint64_t m_Reconnections = 0;
  std::unique_ptr<XP::CThread> m_Thread;
  uint32_t m_ThreadState = 0;  // 0 running, 1 pause requested, 2 paused, 3 sleep requested, 4 sleeping
  bool m_Closing = false;
  std::mutex m_Mutex;
  std::condition_variable m_Condition;
  std::mutex m_GatherLock;
  XP::CSliceStitcher<unsigned char> m_Stitcher;
  XP::CSlice<unsigned char> m_OutputBuffer;
  unsigned int m_PacketsPerMessage = MAX_PACKETS_PER_MESSAGE;
  std::atomic<bool> m_Delaying{false};
};
